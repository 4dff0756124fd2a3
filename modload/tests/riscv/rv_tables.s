# Label differences of unwind and debug tables, as the assembler splits
# them when relaxation may move the labels: ADD/SUB pairs and SET/SUB for
# 6, 8, 16, 32 and 64 bits.
	.option relax
	.text
	.globl rv_tabled
rv_tabled:
	call	rv_tabled
.Lend:
	ret
.Lafter:
	.section .rodata
	.globl rv_differences
rv_differences:
	.byte	.Lend - rv_tabled
	.2byte	.Lafter - rv_tabled
	.4byte	.Lafter - rv_tabled
	.8byte	.Lafter - rv_tabled
	.byte	0x40
	.byte	0
	.2byte	0
	.4byte	0
	.reloc	rv_differences + 15, R_RISCV_SET6, .Lend
	.reloc	rv_differences + 15, R_RISCV_SUB6, rv_tabled
	.reloc	rv_differences + 16, R_RISCV_SET8, .Lafter
	.reloc	rv_differences + 16, R_RISCV_SUB8, rv_tabled
	.reloc	rv_differences + 17, R_RISCV_SET16, .Lafter
	.reloc	rv_differences + 17, R_RISCV_SUB16, rv_tabled
	.reloc	rv_differences + 19, R_RISCV_SET32, .Lafter
	.reloc	rv_differences + 19, R_RISCV_SUB32, rv_tabled
