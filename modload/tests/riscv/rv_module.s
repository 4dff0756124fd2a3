# Every instruction relocation against symbols of this module and of the
# base image: absolute and PC-relative pairs, calls, branches and jumps of
# both sizes.
	.option norelax
	.text
	.globl rv_entry
	.type rv_entry, @function
rv_entry:
	lui	a0, %hi(rv_counter)
	lw	a1, %lo(rv_counter)(a0)
	sw	a1, %lo(rv_counter+4)(a0)
.Lhi_load:
	auipc	a2, %pcrel_hi(rv_table)
	lw	a3, %pcrel_lo(.Lhi_load)(a2)
.Lhi_store:
	auipc	a4, %pcrel_hi(rv_table+8)
	sw	a3, %pcrel_lo(.Lhi_store)(a4)
	call	base_function
	tail	rv_local
	beq	a0, a1, rv_local
	jal	zero, rv_local
	c.beqz	a0, rv_local
	c.j	rv_local
	.type rv_local, @function
rv_local:
	ret

	.data
	.globl rv_counter
rv_counter:
	.word 7, 0
rv_pointers:
	.word rv_entry
	.word base_data + 4
	.word rv_local - .

	.section .rodata
rv_table:
	.word 1, 2, 3, 4
