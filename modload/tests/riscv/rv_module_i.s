# Code without the C extension: targets of calls and branches must be
# 4-byte aligned.
	.option norelax
	.text
	.globl rv_plain
	.type rv_plain, @function
rv_plain:
	call	base_function
	jal	zero, base_function
	ret
