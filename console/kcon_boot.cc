// The console and window services the kernel's boot and teardown call.
#include "console/kcon.h"
#include "display/kwin.h"
#include "kernel/kboot.h"

const kboot_above kboot_links = {sizeof(kcon), kcon_steps, kcon_notice, kwin_close};
