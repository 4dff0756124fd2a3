@ ARM-state relocations, one section each, against symbols the tests move;
@ and the data kinds whose meaning is a platform's choice (TARGET1, TARGET2).
    .syntax unified
    .arm
    .section .text.call,"ax",%progbits
    bl a_call
    .section .text.jump24,"ax",%progbits
    bne a_jump24
    .section .text.movw,"ax",%progbits
    movw r0, #:lower16:a_movw
    movt r0, #:upper16:a_movw
    movw r1, #:lower16:a_movw - .
    movt r1, #:upper16:a_movw - .
    .section .text.v4bx,"ax",%progbits
    .reloc ., R_ARM_V4BX, a_call
    bx lr
    .section .data.targets,"aw",%progbits
    .reloc ., R_ARM_TARGET1, a_data
    .word 0
    .reloc ., R_ARM_TARGET2, a_data
    .word 0
    .reloc ., R_ARM_ABS32_NOI, a_thumb
    .word 0
    .reloc ., R_ARM_REL32_NOI, a_thumb
    .word 0
    .word a_thumb
    .word a_thumb - .
