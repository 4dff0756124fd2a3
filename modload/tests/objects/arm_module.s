@ ARM and Thumb code calling each other (ARMv7-A): each BL to the other
@ state becomes BLX; the Thumb call sits at an address that is 2 modulo 4.
    .syntax unified
    .arm
    .section .text.arm,"ax",%progbits
    .global arm_fn
    .type arm_fn, %function
arm_fn:
    push {r4, lr}
    bl thumb_fn
    bl arm_other
    pop {r4, pc}
    .global arm_other
    .type arm_other, %function
arm_other:
    bx lr

    .thumb
    .section .text.thumb,"ax",%progbits
    .global thumb_fn
    .type thumb_fn, %function
    .thumb_func
thumb_fn:
    push {r4, lr}
    bl arm_fn
    pop {r4, pc}
    .data
    .align 2
    .word arm_fn
    .word thumb_fn
