/* Memory layout of the board's images. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 1024K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 128K
}

_eram = ORIGIN(RAM) + LENGTH(RAM);

/* The processor starts from the vector table at the start of flash. */
ENTRY(g_pfnVectors)

SECTIONS
{
  .text :
  {
    KEEP(*(.isr_vector))
    *(.text .text.*)
    *(.rodata .rodata.*)
    /* The embedded sound closes the constant data. */
    . = ALIGN(4);
    KEEP(*(.sound_table))
    . = ALIGN(4);
    _etext = .;
  } > FLASH

  /* No constructors run at start-up: every global is constant-initialised. */
  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) } > FLASH
  ASSERT(SIZEOF(.init_array) == 0, "static constructors are not supported: the reset handler runs none")

  _sidata = _etext;

  .data : AT(_sidata)
  {
    . = ALIGN(4);
    _sdata = .;
    *(.data .data.*)
    . = ALIGN(4);
    _edata = .;
  } > RAM

  .bss (NOLOAD) :
  {
    . = ALIGN(4);
    _sbss = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    _ebss = .;
  } > RAM

  .co_stack (NOLOAD) :
  {
    . = ALIGN(8);
    *(.co_stack)
    . = ALIGN(8);
    _end = .;
  } > RAM

  /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .init .fini .eh_frame) }
  .ARM.attributes 0 : { *(.ARM.attributes) }
}
