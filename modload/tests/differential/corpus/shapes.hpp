// Inline functions, templates and virtual functions that every module
// including this header emits in COMDAT groups.
#pragma once
#include <stdint.h>

extern "C" int32_t base_add(int32_t a, int32_t b);

struct Shape {
    virtual ~Shape() {}
    virtual int32_t area() const = 0;
    int32_t doubled() const { return base_add(area(), area()); }
};

struct Rect : Shape {
    int32_t w, h;
    Rect(int32_t w_, int32_t h_) : w(w_), h(h_) {}
    int32_t area() const override { return w * h; }
};

template <typename T> inline T clamp_to(T v, T lo, T hi) { return v < lo ? lo : (v > hi ? hi : v); }

inline int32_t shared_counter() {
    static int32_t count = 0;
    return ++count;
}
