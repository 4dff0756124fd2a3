// C++ with groups, vtables, exceptions with their tables, and a static
// constructor (init_array).
#include "shapes.hpp"

extern "C" void base_log(const char* text, int32_t value);

struct Circle : Shape {
    int32_t r;
    explicit Circle(int32_t r_) : r(r_) {}
    int32_t area() const override { return 3 * r * r; }
};

struct Failure {
    int32_t code;
};

// Leaves by two exception types, so the caller needs a handler for each: a Failure above 1000, a
// plain integer below 0.
static int32_t checked_area(const Shape& s) {
    int32_t a = s.area();
    if (a > 1000)
        throw Failure{a};
    if (a < 0)
        throw a;
    return a;
}

static Rect global_rect(3, 4);

extern "C" int32_t shapes_main(int32_t x) {
    Rect r(x, x + 1);
    Circle c(x);
    int32_t total = clamp_to<int32_t>(r.doubled(), 0, 5000) + shared_counter();
    try {
        // With x = 19 the circle's area is 3 * 19 * 19 = 1083, so this throws before total is
        // updated and the handler makes it -1083.
        total += checked_area(r) + checked_area(c) + checked_area(global_rect);
    } catch (const Failure& f) {
        base_log("too large", f.code);
        total = -f.code;
    } catch (int negative) {
        total = negative;
    }
    return total;
}
