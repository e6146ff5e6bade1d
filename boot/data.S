@ data_pointer_table: the first words of .data, holding the link-time
@ addresses of everything the unpacking code reaches by address.  The
@ libraries' global-offset-table slots follow in the same span (image.ld),
@ so the one fix-up by the load delta covers them too.

#include "boot/data_pointers.h"
#include "boot/func.inc"

	.syntax unified
	.arm

	.section .data.boot.pointer_table, "aw", %progbits
	.global	data_pointer_table
	.hidden	data_pointer_table
data_pointer_table:
	.word	payload_start			@ DPT_PAYLOAD_START
	.word	payload_end			@ DPT_PAYLOAD_END
	.word	halt_with_message		@ DPT_HALT_WITH_MESSAGE
	.word	heap_start			@ DPT_HEAP_START
	.word	heap_limit			@ DPT_HEAP_LIMIT
	.word	heap_next			@ DPT_HEAP_NEXT
	.word	heap_live_count			@ DPT_HEAP_LIVE_COUNT
	.word	crc32_lookup			@ DPT_CRC32_LOOKUP
	.if	. - data_pointer_table != DPT_CRC32_LOOKUP * 4 + 4
	.error	"data_pointer_table out of step with data_pointers.h"
	.endif

@ For code that runs away from its link address before pointer_fixup (the
@ start-up around choose_ram_base, the EFI stub at the firmware's address):
@ image_load_delta() returns run-time minus link address, and
@ data_pointers_shift(delta) adds delta to every slot of the table.  Shift by
@ the delta on entry and by its negative before the common tail runs, which
@ adds the delta once more.  Both follow the procedure-call standard.
	.section .text.boot.data_pointers, "ax", %progbits

	func	image_load_delta
	ldr	r0, 2f
1:	add	r0, pc, r0			@ run-time layout_table
	ldr	r1, [r0]			@ its link address
	sub	r0, r0, r1
	mov	pc, lr
2:	.word	layout_table - (1b + 8)
	endfunc	image_load_delta

	func	data_pointers_shift
	ldr	r1, 3f
1:	add	r1, pc, r1			@ run-time data_pointer_table
	add	r2, r1, #DPT_SLOT_COUNT * 4
2:	ldr	r3, [r1]
	add	r3, r3, r0
	str	r3, [r1], #4
	cmp	r1, r2
	blo	2b
	mov	pc, lr
3:	.word	data_pointer_table - (1b + 8)
	endfunc	data_pointers_shift

	.section .note.GNU-stack, "", %progbits
