#!/bin/sh
# Runs one aarch64 Linux program under qemu-user on another processor (there
# is no binfmt registration to name the emulator by itself). The process is
# the emulator's; its pid, standard streams and exit status are the
# program's.
#   scripts/qemu-aarch64.sh PROGRAM [ARGS...]
# The program loads with the loader and libraries of the arm64 packages
# (multiarch, under /), not of the cross compiler's C library in
# /usr/aarch64-linux-gnu: that loader finds the arm64 libc.so.6 through the
# shared library cache, and when the two C library builds differ, threads
# hang in pthread_create.
command -v qemu-aarch64 >/dev/null || { echo "qemu-aarch64 is missing (scripts/deps.sh arm64)" >&2; exit 2; }
exec qemu-aarch64 -L / "$@"
