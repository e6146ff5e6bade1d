@ cp15_call_entry(frame): loads r0-r12 from the frame, points sp at the
@ poisoned page, calls the entry with lr set to come back here, then stores
@ r0-r12 and sp as the routine left them.
@
@ frame: in[13] at 0, entry at 52, poisoned sp at 56, out[13] at 60,
@        sp after the call at 112.

	.syntax	unified
	.arm
	.text
	.globl	cp15_call_entry
	.type	cp15_call_entry, %function
cp15_call_entry:
	push	{r4-r11, lr}
	ldr	r1, =saved_sp
	str	sp, [r1]
	ldr	r1, =active_frame
	str	r0, [r1]
	ldr	sp, [r0, #56]
	adr	lr, 1f
	ldmia	r0, {r0-r12, pc}
1:	ldr	lr, =active_frame
	ldr	lr, [lr]
	add	lr, lr, #60
	stmia	lr, {r0-r12}
	str	sp, [lr, #52]
	ldr	sp, =saved_sp
	ldr	sp, [sp]
	pop	{r4-r11, pc}
	.ltorg
	.size	cp15_call_entry, . - cp15_call_entry

	.bss
	.balign	4
saved_sp:
	.space	4
active_frame:
	.space	4
	.section .note.GNU-stack, "", %progbits
