// Two modules built from this source share the inline function and its
// static in one COMDAT group each; the second load keeps the first copy.
inline int shared_counter() {
    static int count = 0;
    return ++count;
}

extern "C" int USER() { return shared_counter(); }
