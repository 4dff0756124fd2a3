@ Calls and jumps to undefined weak functions, and a pointer to one.
    .syntax unified
    .thumb
    .weak missing_fn
    .text
    .global weak_caller
    .type weak_caller, %function
    .thumb_func
weak_caller:
    bl missing_fn
    b.w missing_fn
    .data
    .align 2
    .word missing_fn
