# The same calls as a compiler makes with relaxation on: each auipc has an
# R_RISCV_RELAX beside its own relocation.
	.option relax
	.text
	.globl rv_relaxed
	.type rv_relaxed, @function
rv_relaxed:
	call	base_function
	lui	a0, %hi(base_data)
	addi	a0, a0, %lo(base_data)
	ret
