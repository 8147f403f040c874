/* Memory layout of the board's images. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 1024K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 128K
}

_eram = ORIGIN(RAM) + LENGTH(RAM);

/* The processor starts from the vector table at the start of flash. */
ENTRY(g_pfnVectors)

/* Two loadable segments: the flash contents, and the RAM whose stored bytes
   are the initialised data (at _sidata in flash). Without them the linker
   would open a third for the stack section, whose address it rounds. */
PHDRS
{
  flash PT_LOAD;
  ram PT_LOAD;
}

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
  } > FLASH :flash

  /* No constructors run at start-up: every global is constant-initialised. */
  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) } > FLASH :flash
  ASSERT(SIZEOF(.init_array) == 0, "static constructors are not supported: the reset handler runs none")

  _sidata = _etext;

  .data : AT(_sidata)
  {
    . = ALIGN(4);
    _sdata = .;
    *(.data .data.*)
    . = ALIGN(4);
    _edata = .;
  } > RAM :ram

  .bss (NOLOAD) :
  {
    . = ALIGN(4);
    _sbss = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    _ebss = .;
  } > RAM :ram

  .co_stack (NOLOAD) :
  {
    . = ALIGN(8);
    *(.co_stack)
    . = ALIGN(8);
    _end = .;
  } > RAM :ram

  /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .init .fini .eh_frame) }
  .ARM.attributes 0 : { *(.ARM.attributes) }
}
