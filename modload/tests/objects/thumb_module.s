@ A Thumb module (ARMv7-M): code calling the base image, data, read-only
@ data, bss, and globals another module uses.
    .syntax unified
    .thumb
    .section .text.module,"ax",%progbits
    .global mod_twice
    .type mod_twice, %function
    .thumb_func
mod_twice:
    lsls r0, r0, #1
    bx lr
    .global mod_call_base
    .type mod_call_base, %function
    .thumb_func
mod_call_base:
    push {r4, lr}
    bl base_add
    movw r1, #:lower16:mod_value
    movt r1, #:upper16:mod_value
    ldr r1, [r1]
    adds r0, r0, r1
    pop {r4, pc}

    .section .rodata.module,"a",%progbits
    .align 2
    .global mod_table
    .type mod_table, %object
mod_table:
    .word mod_twice
    .word base_add

    .data
    .align 2
    .global mod_value
    .type mod_value, %object
mod_value:
    .word 5

    .bss
    .align 3
    .global mod_buffer
    .type mod_buffer, %object
mod_buffer:
    .space 64
