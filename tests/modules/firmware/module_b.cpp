// Module b, C++ (ARM state on the A and R cores): an inline function in a
// section group that module c has too, data, bss and exception tables; it
// calls module a.
extern "C" int a_compute(int x);
extern "C" int a_apply_triple(int x);

#include "shared_square.h"

int b_table[3] = {2, 4, 6};
int b_state;

struct Scaler {
    int factor;
    int scale(int x) const { return factor * x; }
};

// 4x + a_compute(x) + x * x + a_apply_triple(1): 142 for 3
extern "C" int b_main(int x) {
    Scaler s{b_table[1]};
    b_state = a_compute(x);
    return s.scale(x) + b_state + shared_square(x) + a_apply_triple(1);
}

extern "C" int b_last(void) { return b_state; }
