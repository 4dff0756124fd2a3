/* The RISC-V base image's place in the target: code and constants in
   flash, data (small data too) and bss in the RAM region that is not
   offered to modules. */
ENTRY(base_add)
MEMORY {
  FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 64K
  RAM (rw) : ORIGIN = 0x20010000, LENGTH = 32K
}
SECTIONS {
  .text : { *(.text*) } > FLASH
  .rodata : { *(.rodata*) *(.srodata*) } > FLASH
  .eh_frame : { *(.eh_frame*) } > FLASH
  .data : { *(.data*) *(.sdata*) } > RAM
  .bss : { *(.bss*) *(.sbss*) *(COMMON) } > RAM
}
