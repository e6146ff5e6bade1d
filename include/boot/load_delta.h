/* For code that runs away from its link address before the start-up's
 * pointer_fixup: the EFI stub at the firmware's load address, and the
 * start-up around choose_ram_base.  The device-tree library reads its stack
 * guard through a slot of data_pointer_table, so the table must hold
 * run-time addresses while such code calls into it:
 *
 *     const intptr_t delta = image_load_delta();
 *     data_pointers_shift(delta);
 *     ... calls that reach data through the table ...
 *     data_pointers_shift(-delta);   // before entering the common tail,
 *                                    // which adds the delta once more
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
intptr_t image_load_delta(void);
void data_pointers_shift(intptr_t delta);
#ifdef __cplusplus
}
#endif
