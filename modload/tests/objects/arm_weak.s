@ ARM-state calls and jumps to an undefined weak function.
    .syntax unified
    .arm
    .weak missing_fn
    .text
    .global arm_weak_caller
    .type arm_weak_caller, %function
arm_weak_caller:
    bl missing_fn
    bleq missing_fn
    b missing_fn
