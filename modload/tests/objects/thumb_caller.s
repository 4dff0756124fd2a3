@ Uses thumb_module.o's globals: loaded after it, it depends on it.
    .syntax unified
    .thumb
    .text
    .global caller_fn
    .type caller_fn, %function
    .thumb_func
caller_fn:
    push {r4, lr}
    bl mod_twice
    pop {r4, pc}
    .data
    .align 2
    .word mod_value
