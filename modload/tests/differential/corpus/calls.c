/* Functions calling each other, the base image and through pointers. */
#include <stdint.h>

extern int32_t base_add(int32_t a, int32_t b);
extern void base_log(const char* text, int32_t value);

static int32_t twice(int32_t x) { return base_add(x, x); }

__attribute__((noinline)) int32_t calls_square(int32_t x) { return x * x; }

__attribute__((noinline)) int32_t calls_fib(int32_t n) {
    return n < 2 ? n : calls_fib(n - 1) + calls_fib(n - 2);
}

typedef int32_t (*unary_fn)(int32_t);
const unary_fn calls_table[] = {twice, calls_square, calls_fib};

int32_t calls_apply(uint32_t which, int32_t x) {
    if (which >= sizeof calls_table / sizeof calls_table[0]) {
        base_log("calls_apply: no such function", (int32_t)which);
        return -1;
    }
    return calls_table[which](x);
}

/* A tail call to the base image and one to a function of this module. */
int32_t calls_tail_base(int32_t x) { return base_add(x, 7); }
int32_t calls_tail_local(int32_t x) { return calls_square(x + 1); }

int32_t calls_main(int32_t x) {
    int32_t sum = 0;
    for (uint32_t i = 0; i < 3; ++i)
        sum += calls_apply(i, x);
    return sum + calls_tail_base(x) + calls_tail_local(x);
}
