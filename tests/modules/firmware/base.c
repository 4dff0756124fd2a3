/* The base image the modules are loaded against: code and data that are
   already in the target before any module. */
int base_calls;                               /* bss */
int base_scale = 3;                           /* data */
const int base_table[4] = {1, 10, 100, 1000}; /* rodata */

int base_add(int a, int b) {
    ++base_calls;
    return a + b;
}

/* Calls back into a module through a pointer: in ARM state on an A or R
   core, into a Thumb function. */
int base_apply(int (*function)(int), int x) {
    ++base_calls;
    return function(x) * base_scale;
}

int base_call_count(void) { return base_calls; }

/* The personality routines that C++ exception tables name; nothing here
   unwinds, so they are never called. */
void __aeabi_unwind_cpp_pr0(void) {}
void __aeabi_unwind_cpp_pr1(void) {}
