/* Forced into every C++ file of the image.  Declarations of objects defined
 * elsewhere in the image are hidden too, so the compiler reaches them
 * program-counter-relatively instead of through a global offset table slot
 * that nothing would relocate. */
#pragma GCC visibility push(hidden)
