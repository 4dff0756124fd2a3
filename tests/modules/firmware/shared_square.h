// An inline function of two modules: each object has it in a section group
// of its own, and the loader keeps the first one loaded.
#ifndef SHARED_SQUARE_H
#define SHARED_SQUARE_H

__attribute__((noinline)) inline int shared_square(int x) { return x * x; }

#endif
