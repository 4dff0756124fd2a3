// The smallest library uDll can load for real: one exported entry point.
#if defined(_WIN32)
#define TINY_EXPORT __declspec(dllexport)
#else
#define TINY_EXPORT __attribute__((visibility("default")))
#endif

extern "C" TINY_EXPORT int qlx_tiny_answer(int base) { return base + 42; }
