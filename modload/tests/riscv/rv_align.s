# An alignment inside code assembled with relaxation on: R_RISCV_ALIGN
# with the 14 bytes of padding the worst case needs, where 6 bytes of code
# before it leave 10 to fill.
	.option relax
	.text
	.globl rv_aligned
	.type rv_aligned, @function
rv_aligned:
	addi	a0, a0, 1
	lui	a1, 0x12345
	.balign	16
	ret
