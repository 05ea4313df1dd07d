#pragma once

// How many times `operator new` has run in this program. Linking the counter replaces the
// program's global `operator new`, so only benchmarks link it.
long counted_allocations();
