/* Switch tables, floating point, 64-bit arithmetic and block copies. */
#include <stdint.h>

extern int32_t base_add(int32_t a, int32_t b);

/* Neighbouring case values whose results follow no common formula, some of them computed through a
   call into the base image. */
int32_t switch_dense(int32_t x) {
    switch (x) {
    case 0: return 11;
    case 1: return base_add(x, 3);
    case 2: return 27;
    case 3: return x * 5;
    case 4: return 90;
    case 5: return base_add(x, -2);
    case 6: return 1234;
    case 7: return x << 3;
    case 8: return 77;
    case 9: return 65;
    case 10: return 300;
    default: return -1;
    }
}

/* Amounts to x + 1 for 0 to 16 and to 0 elsewhere. */
int32_t switch_wide(int32_t x) {
    switch (x) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 3;
    case 3: return 4;
    case 4: return 5;
    case 5: return 6;
    case 6: return 7;
    case 7: return 8;
    case 8: return 9;
    case 9: return 10;
    case 10: return 11;
    case 11: return 12;
    case 12: return 13;
    case 13: return 14;
    case 14: return 15;
    case 15: return 16;
    case 16: return 17;
    default: return 0;
    }
}

float switch_float(float a, float b) { return a * b + 0.5f - b / (a + 1.0f); }
double switch_double(double a, int32_t n) { return a * (double)n / 3.0; }
/* The quotient and remainder are both used: 1000000007 by 13 gives 76923077 + 6 = 76923083. A zero
   divisor yields 0 instead of an undefined division. */
int64_t switch_divide(int64_t a, int64_t b) { return b ? a / b + a % b : 0; }
uint32_t switch_udivide(uint32_t a, uint32_t b) { return b ? a / b : 0; }

struct block { int32_t words[24]; };
/* The 16 words without an initialiser are zero. */
static struct block switch_template = {{1, 2, 3, 4, 5, 6, 7, 8}};

int32_t switch_copy(struct block* out) {
    *out = switch_template;
    /* Reads back through the copy, so the result is 4 if the block arrived whole up to there. */
    return out->words[3];
}

int32_t switch_main(int32_t x) {
    struct block b;
    int32_t r = switch_dense(x) + switch_wide(x) + (int32_t)switch_float((float)x, 2.0f);
    /* The LL constant makes the product 64 bits wide before it is divided. */
    r += (int32_t)switch_double(1.5, x) + (int32_t)switch_divide(1000000007LL * x, 13);
    return r + (int32_t)switch_udivide(1000u, (uint32_t)x + 1u) + switch_copy(&b);
}
