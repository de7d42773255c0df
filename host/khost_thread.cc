#include "host/khost_thread.h"

#include <pthread.h>
#include <semaphore.h>

namespace {

struct start {
  khost_entry entry;
  kwin* rec;
  void (*at_end)();
  std::atomic<int>* running;
  sem_t taken; // posted once the new thread has copied the fields above
};

void* run(void* arg) {
  start* s = static_cast<start*>(arg);
  start mine{s->entry, s->rec, s->at_end, s->running, {}};
  sem_post(&s->taken);
  mine.entry(mine.rec);
  mine.at_end();
  mine.running->fetch_sub(1);
  return nullptr;
}

} // namespace

int khost_detached(void* (*fn)(void*), void* arg) {
  pthread_attr_t a;
  pthread_attr_init(&a);
  pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED);
  pthread_t t;
  int rc = pthread_create(&t, &a, fn, arg);
  pthread_attr_destroy(&a);
  return rc;
}

int khost_thread_start(khost_entry entry, kwin* rec, void (*at_end)(), std::atomic<int>* running) {
  start s{entry, rec, at_end, running, {}};
  sem_init(&s.taken, 0, 0);
  running->fetch_add(1);
  int rc = khost_detached(run, &s);
  if (rc != 0) running->fetch_sub(1);
  while (rc == 0 && sem_wait(&s.taken) != 0) {
  } // retried on a signal
  sem_destroy(&s.taken);
  return rc == 0 ? 0 : -1;
}
