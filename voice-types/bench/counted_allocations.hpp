#pragma once

// How many times `operator new` and `pthread_mutex_lock` have run, in this program and on the
// calling thread. Linking the counters replaces the program's global `operator new` and puts a
// counting `pthread_mutex_lock` in front of the system's, so only benchmarks and the real-time
// tests link them.
long counted_allocations();
long counted_allocations_here();
long counted_locks_here();
