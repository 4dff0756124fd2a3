@ ARMv6-M has no 32-bit NOP: a call to an undefined weak becomes a branch
@ over a 16-bit NOP.
    .syntax unified
    .thumb
    .weak missing_fn
    .text
    .global weak_caller
    .type weak_caller, %function
    .thumb_func
weak_caller:
    bl missing_fn
    bx lr
