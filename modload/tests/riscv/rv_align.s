# An alignment inside code assembled with relaxation on: R_RISCV_ALIGN.
	.option relax
	.text
	.globl rv_aligned
	.type rv_aligned, @function
rv_aligned:
	addi	a0, a0, 1
	.balign	16
	ret
