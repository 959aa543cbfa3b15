/* The functions that run once per exchange with a unit ([[gnu::hot]], see
   src/base/hot_path.h) in a section of their own that starts a page, so
   that, being under a page in all, they sit in one page rather than across
   two; and those that run once per chunk of a boot image in the next.
   Added to the linker's own script, not in place of it. */
SECTIONS
{
  .text.hot : ALIGN(4096) { *(.text.hot .text.hot.*) }
  .text.boot_path : ALIGN(4096) { *(.text.boot_path) }
}
INSERT BEFORE .text;
