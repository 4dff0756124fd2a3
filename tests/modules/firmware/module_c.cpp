// Module c, C++: the same inline function as module b (its group is
// already loaded, so module c uses b's copy), and a call into b.
extern "C" int b_main(int x);

#include "shared_square.h"

// x * x * 10 + b_main(x)
extern "C" int c_total(int x) { return shared_square(x) * 10 + b_main(x); }
