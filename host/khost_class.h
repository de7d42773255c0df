// Window classes by name, shared by the backends. A class's name is its
// window's title, so a second registration of one name fails, as it would
// on a desktop that keeps one class per name. Any thread.
#pragma once

#include "host/khost.h"

int khost_class_register(const char* name, kwinproc proc, const void* hinst); // 0, or -1
void khost_class_unregister(const char* name, const void* hinst);
kwinproc khost_class_proc(const char* name); // null when no such class exists
void khost_class_reset();                    // forgets every class (tests)
