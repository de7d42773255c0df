// The application table: what `run`, `st` and `app` know by number. The used
// entries lie contiguous from 0; `app` stops at the first empty one.
#include "apps/kapp.h"

const char* const kapp_name[KAPP_N] = {
    "counter0", "counter1", "mandel", "cube", "counter2", "invader", "monitor",
};

const kapp_spawn_fn kapp_spawn[KAPP_N] = {
    counter0_spawn, counter1_spawn, mandel_spawn,  cube_spawn,
    counter2_spawn, invader_spawn,  monitor_spawn,
};
