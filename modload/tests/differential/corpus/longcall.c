/* Calls that -mlong-calls turns into loads of the full address; without it,
   direct calls to functions in other sections. */
#include <stdint.h>

extern int32_t base_add(int32_t a, int32_t b);
extern int32_t calls_fib(int32_t n);

__attribute__((section(".text.far_a"), noinline)) int32_t far_a(int32_t x) { return base_add(x, 1); }
__attribute__((section(".text.far_b"), noinline)) int32_t far_b(int32_t x) { return far_a(x) * 3; }
#if defined(__GNUC__) && !defined(__clang__)
/* GCC's own attributes: one call always long, one always short. */
__attribute__((long_call)) extern int32_t base_far(int32_t x);
__attribute__((short_call)) extern int32_t base_near(int32_t x);
#else
extern int32_t base_far(int32_t x);
extern int32_t base_near(int32_t x);
#endif

int32_t longcall_main(int32_t x) {
    return far_b(x) + base_far(x) + base_near(x) + calls_fib(x & 7);
}
