// A second C++ module with the same inline functions: its groups are the
// ones loaded already.
#include "shapes.hpp"

extern "C" int32_t shapes_main(int32_t x);

extern "C" int32_t shapes_more_main(int32_t x) {
    Rect r(x, 2);
    return clamp_to<int32_t>(r.doubled(), -10, 10) + shared_counter() + shapes_main(x);
}
