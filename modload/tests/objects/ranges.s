@ One relocation of each Thumb kind, each in a section of its own, against
@ a symbol of its own: the tests move one symbol at a time to the edge of
@ its field or past it.
    .syntax unified
    .thumb
    .section .text.call,"ax",%progbits
    bl t_call
    .section .text.jump24,"ax",%progbits
    b.w t_jump24
    .section .text.jump19,"ax",%progbits
    beq.w t_jump19
    .section .text.jump11,"ax",%progbits
    b.n t_jump11
    .section .text.jump8,"ax",%progbits
    beq.n t_jump8
    .section .text.pc8,"ax",%progbits
    .reloc ., R_ARM_THM_PC8, t_pc8
    .short 0x48ff  @ ldr r0, [pc, #1020]: the ABI's REL addend -4
    .short 0
    .section .text.pc12,"ax",%progbits
    .reloc ., R_ARM_THM_PC12, t_pc12
    .short 0xf85f, 0x0004  @ ldr.w r0, [pc, #-4]: the addend -4
    .section .text.movw,"ax",%progbits
    movw r0, #:lower16:t_movw
    movt r0, #:upper16:t_movw
    .section .data.abs16,"aw",%progbits
    .short t_abs16
    .section .data.abs8,"aw",%progbits
    .byte t_abs8
    .section .data.prel31,"aw",%progbits
    .align 2
    .reloc ., R_ARM_PREL31, t_prel31
    .word 0
@ Placed after everything above, so the places above stay where they are.
    .section .text.jump6,"ax",%progbits
    .reloc ., R_ARM_THM_JUMP6, t_jump6
    .short 0xb3f0  @ cbz r0 with the ABI's REL addend -4
    .section .text.abs5,"ax",%progbits
    .reloc ., R_ARM_THM_ABS5, t_abs5
    .short 0x6808  @ ldr r0, [r1, #0]
    .section .text.alu_abs,"ax",%progbits
    .reloc ., R_ARM_THM_ALU_ABS_G3_NC, t_alu
    movs r0, #0
    .reloc ., R_ARM_THM_ALU_ABS_G2_NC, t_alu
    movs r1, #0
    .reloc ., R_ARM_THM_ALU_ABS_G1_NC, t_alu
    movs r2, #0
    .reloc ., R_ARM_THM_ALU_ABS_G0_NC, t_alu
    movs r3, #0
    .section .text.adr,"ax",%progbits
    .reloc ., R_ARM_THM_ALU_PREL_11_0, t_adr
    .short 0xf2af, 0x0004  @ adr.w r0, . - 4 + 4: the addend -4
