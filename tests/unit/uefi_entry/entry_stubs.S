@ Stand-ins for the boot-core routines the UEFI entry calls, and the call
@ into it.  The common tail's stand-in records the boot registers and
@ returns to the C caller of entry_call.

#include "boot/func.inc"

	.syntax	unified
	.arm

	.text
@ entry_call(kernel_dest, tree, size)
	func	entry_call
	push	{r4-r11, lr}
	ldr	r3, =saved_sp
	str	sp, [r3]
	b	uefi_enter_boot_core
	endfunc	entry_call

	func	pointer_fixup
	ldr	r0, =entry_tail
	stmia	r0, {r4-r8}
	str	sp, [r0, #20]
	ldr	r0, =saved_sp
	ldr	sp, [r0]
	pop	{r4-r11, pc}
	endfunc	pointer_fixup

@ Keeps r4-r9 as the real one does; uses only the working registers.
	func	clean_caches
	ldr	r12, =entry_clean_count
	ldr	r11, [r12]
	ldr	r10, =entry_clean_log
	add	r10, r10, r11, lsl #2
	add	r10, r10, r11, lsl #3		@ 12 bytes a record
	stmia	r10, {r0, r1, r4}
	add	r11, r11, #1
	str	r11, [r12]
	bx	lr
	endfunc	clean_caches

@ Changes r4 and r5, as the real one may.
	func	hyp_mode_setup
	ldr	r4, =entry_hyp_setup_count
	ldr	r5, [r4]
	add	r5, r5, #1
	str	r5, [r4]
	ldr	r4, =0xdead0004
	ldr	r5, =0xdead0005
	bx	lr
	.ltorg
	endfunc	hyp_mode_setup

	.balign	32
	.globl	dispatch_cache_op
dispatch_cache_op:
	bx	lr
@ A vector set of eight copies 36 bytes apart, off a 32-byte boundary as in
@ an image loaded there: HVBAR must take the copy that lies on 32 bytes.
	.balign	32
	.space	12
	.globl	hyp_kernel_entry_vectors
hyp_kernel_entry_vectors:
	.rept	8 * 9
	b	.
	.endr

	.bss
	.balign	8
saved_sp:
	.space	4
	.globl	entry_tail
entry_tail:
	.space	24
	.globl	entry_clean_log
entry_clean_log:
	.space	48
	.globl	entry_clean_count
entry_clean_count:
	.space	4
	.globl	entry_hyp_setup_count
entry_hyp_setup_count:
	.space	4
	.globl	stack_top
	.space	64
stack_top:
	.section .note.GNU-stack, "", %progbits
