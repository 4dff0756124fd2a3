/* Data of every kind: initialised, read-only, zeroed, COMMON, weak. */
#include <stdint.h>

extern int32_t base_add(int32_t a, int32_t b);
extern int32_t base_counter;          /* data in the base image */
extern int32_t calls_square(int32_t); /* an earlier module */

int32_t data_values[8] = {1, 2, 3, 5, 8, 13, 21, 34};
const char data_greeting[] = "hello from a module";
const int32_t* const data_pointers[] = {&data_values[1], &data_values[7], &base_counter};
int32_t data_zeroed[64];
static int32_t data_hidden_counter;
int data_common_a;          /* COMMON without -fno-common */
char data_common_b[100];    /* COMMON, larger alignment */
int64_t data_wide = 0x1122334455667788LL;

/* A weak definition the base image may override, and weak references that
   may stay undefined. */
__attribute__((weak)) int32_t data_hook(int32_t x) { return x + 100; }
extern int32_t data_absent_fn(int32_t) __attribute__((weak));
extern int32_t data_absent_var __attribute__((weak));

int32_t data_main(int32_t x) {
    data_hidden_counter += x;
    data_common_a = data_hook(x);
    data_common_b[x & 63] = (char)x;
    data_zeroed[x & 63] = base_counter;
    int32_t r = *data_pointers[x & 1] + data_greeting[x & 15] + data_hidden_counter;
    if (data_absent_fn)
        r += data_absent_fn(x);
    if (&data_absent_var)
        r += data_absent_var;
    return base_add(r, calls_square(x)) + (int32_t)(data_wide >> 32);
}
