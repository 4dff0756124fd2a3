@ An ARM B (R_ARM_JUMP24) to a Thumb function: only a veneer can do it.
    .syntax unified
    .arm
    .text
    .global arm_tail
    .type arm_tail, %function
arm_tail:
    b thumb_target
