@ Probe kernel entry: records the boot registers before anything touches
@ them, clears BSS, takes a stack and calls probe_main.  Everything is
@ reached PC-relatively; the probe runs wherever it was unpacked.

	.syntax unified
	.arm

	.equ MODE_MASK, 0x1f
	.equ MODE_USR,  0x10
	.equ MASK_IF,   0xc0

	.section .text.entry, "ax"
	.global probe_entry
	.type probe_entry, %function
probe_entry:
	sub	r12, pc, #8		@ entry address, before any other instruction
	mrs	r11, cpsr
	mov	r8, r0
	mov	r9, r1
	mov	r10, r2

	@ Interrupts stay masked: the probe has no handlers for them.  User
	@ mode cannot change the masks and does not need to.
	and	r0, r11, #MODE_MASK
	cmp	r0, #MODE_USR
	orrne	r0, r11, #MASK_IF
	msrne	cpsr_c, r0

	ldr	r0, .Lbss_start_off
.Lpc_bss_start:
	add	r0, pc, r0
	ldr	r1, .Lbss_end_off
.Lpc_bss_end:
	add	r1, pc, r1
	mov	r2, #0
1:	cmp	r0, r1
	strlo	r2, [r0], #4
	blo	1b

	ldr	r0, .Lstack_off
.Lpc_stack:
	add	sp, pc, r0

	push	{r8-r12}		@ struct entry_state: r0 r1 r2 cpsr entry
	mov	r0, sp
	bl	probe_main
2:	b	2b

.Lbss_start_off:
	.word	__probe_bss_start - (.Lpc_bss_start + 8)
.Lbss_end_off:
	.word	__probe_bss_end - (.Lpc_bss_end + 8)
.Lstack_off:
	.word	__probe_stack_top - (.Lpc_stack + 8)
	.size probe_entry, . - probe_entry

	.section .note.GNU-stack, "", %progbits
