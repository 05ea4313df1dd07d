/*
 * Stands in for the global operator new and pthread_mutex_lock to count their calls, so that a
 * caller reads a counter before and after its work and takes the difference.
 */
#include "voice-types/bench/counted_allocations.hpp"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> allocations{0};
thread_local long allocations_here = 0;
thread_local long locks_here = 0;
}  // namespace

long counted_allocations() {
  return allocations.load();
}

long counted_allocations_here() {
  return allocations_here;
}

long counted_locks_here() {
  return locks_here;
}

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  ++allocations_here;
  // A malloc of 0 bytes may return null, which would pass for exhausted memory, so it asks for 1.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
  using Lock = int (*)(pthread_mutex_t*);
  static const auto system_lock = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  ++locks_here;
  return system_lock(mutex);
}
