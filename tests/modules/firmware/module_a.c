/* Module a, Thumb: data, rodata, bss, a COMMON symbol, a weak definition
   and an undefined weak reference; it calls into the base image and hands
   the base image one of its own functions to call back. */
extern int base_add(int a, int b);
extern int base_apply(int (*function)(int), int x);
extern const int base_table[4];

int a_counter;                       /* COMMON (built with -fcommon) */
static int a_hits;                   /* bss */
int a_bias = 7;                      /* data */
const char a_name[] = "module a";    /* rodata */

__attribute__((weak)) int a_hook(int x) { return x + 1; }
extern int a_missing(int x) __attribute__((weak));

int a_triple(int x) { return 3 * x; }

/* x + 7 + 100 + a_hook(0) + (a_name[x & 7] == 'u'): 112 for 3 */
int a_compute(int x) {
    ++a_hits;
    a_counter += x;
    int r = base_add(x, a_bias) + base_table[2];
    if (a_missing) r += a_missing(x);
    return r + a_hook(0) + (a_name[x & 7] == 'u');
}

/* Through the base image and back: base_apply(a_triple, x) = 3x * 3 */
int a_apply_triple(int x) { return base_apply(a_triple, x); }

int a_count(void) { return a_hits * 1000 + a_counter; }
