// Sizes and limits of the kernel. Everything is fixed at build time.
#pragma once
#include <cstdint>

constexpr int KPROC_N = 16;          // process table slots; slot 0 is the console
constexpr uint32_t KSLICE_US = 4000; // default time slice of a new process
constexpr int KQ_READY = 0;          // queue numbers, also the index into "aws"
constexpr int KQ_TIMER = 1;
constexpr int KQ_STOP = 2;
constexpr int KQ_N = 3;
constexpr const char* KQ_LETTERS = "aws"; // listing letter of each queue
constexpr int32_t KIDLE_MAX_MS = 63;      // longest idle sleep of the dispatcher
constexpr int64_t KIDLE_NEAR_US = 61999;  // idle distances up to this sleep d/1000+1 ms
