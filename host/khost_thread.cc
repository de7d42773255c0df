#include "host/khost_thread.h"

#include <condition_variable>

#include "host/khost_os.h"

namespace {

struct start {
  khost_entry entry;
  kwin* rec;
  void (*at_end)();
  std::atomic<int>* running;
  std::mutex mu;
  std::condition_variable cv;
  bool taken; // the new thread has copied the fields above
};

void* run(void* arg) {
  start* s = static_cast<start*>(arg);
  khost_entry entry = s->entry;
  kwin* rec = s->rec;
  void (*at_end)() = s->at_end;
  std::atomic<int>* running = s->running;
  {
    std::lock_guard<std::mutex> g(s->mu);
    s->taken = true;
    s->cv.notify_one(); // under the lock: *s may be gone once it is released
  }
  entry(rec);
  at_end();
  running->fetch_sub(1);
  return nullptr;
}

} // namespace

int khost_thread_start(khost_entry entry, kwin* rec, void (*at_end)(), std::atomic<int>* running) {
  start s{entry, rec, at_end, running, {}, {}, false};
  running->fetch_add(1);
  if (khost_detached(run, &s) != 0) {
    running->fetch_sub(1);
    return -1;
  }
  std::unique_lock<std::mutex> g(s.mu);
  s.cv.wait(g, [&] { return s.taken; });
  return 0;
}
