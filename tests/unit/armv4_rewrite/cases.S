@ One routine per instruction that tools/armv4-rewrite turns into ARMv4
@ code, assembled for ARMv5TE.  The test links this object as it is and as
@ rewritten (its symbols prefixed with v4_) and compares the two.
@
@ A state case, void case(const state* in, state* out), loads r0-r12 and
@ the flags from in, runs its one instruction and stores r0-r12 and the
@ flags to out: every register and flag the instruction should leave
@ alone is compared too.

	.syntax unified
	.arch	armv5te
	.arm
	.text

	.equ	FLAGS_SLOT, 52			@ state: r0-r12, then the flags

	.macro	state_case name, insn:vararg
	.global	\name
	.type	\name, %function
\name:
	push	{r4-r11, lr}
	push	{r1}				@ out
	ldr	r1, [r0, #FLAGS_SLOT]
	msr	cpsr_f, r1
	ldm	r0, {r0-r12}
	\insn
	str	r0, [sp, #-4]!
	ldr	r0, [sp, #4]			@ out
	stmib	r0, {r1-r12}
	mrs	r1, cpsr
	str	r1, [r0, #FLAGS_SLOT]
	ldr	r1, [sp], #8			@ r0 as the instruction left it
	str	r1, [r0]
	pop	{r4-r11, pc}
	.size	\name, . - \name
	.endm

	state_case clz_r0_r0, clz r0, r0
	state_case clz_r5_r7, clz r5, r7
	state_case clz_r1_r2, clz r1, r2
	state_case clz_r2_r2, clz r2, r2
	state_case clzne_r4_r3, clzne r4, r3

	@ In place as one stm/ldm: offsets -8, -4, 0, 4.
	state_case strd_offset_0, strd r2, r3, [r5]
	state_case strd_offset_4, strd r2, r3, [r5, #4]
	state_case strd_offset_minus_4, strd r2, r3, [r5, #-4]
	state_case strd_offset_minus_8, strd r2, r3, [r5, #-8]
	state_case ldrd_offset_0, ldrd r2, r3, [r5]
	state_case ldrd_base_first, ldrd r4, r5, [r4, #4]
	@ Through a veneer: any other offset.
	state_case strd_offset_8, strd r2, r3, [r5, #8]
	state_case strd_offset_minus_20, strd r6, r7, [r5, #-20]
	state_case strdeq_offset_12, strdeq r2, r3, [r5, #12]
	state_case ldrd_offset_8, ldrd r2, r3, [r5, #8]
	state_case ldrd_base_first_far, ldrd r4, r5, [r4, #16]
	state_case ldrd_base_second_far, ldrd r6, r7, [r7, #-16]

@ int bx_return(int x): x + 1, returned through bx lr.
	.global	bx_return
	.type	bx_return, %function
bx_return:
	add	r0, r0, #1
	bx	lr
	.size	bx_return, . - bx_return

@ int bx_conditional(int x): 7 for 0 (bxeq), else 9.
	.global	bx_conditional
	.type	bx_conditional, %function
bx_conditional:
	cmp	r0, #0
	moveq	r0, #7
	bxeq	lr
	mov	r0, #9
	bx	lr
	.size	bx_conditional, . - bx_conditional

@ int bx_register(int x): branches through r12; x * 2.
	.global	bx_register
	.type	bx_register, %function
bx_register:
	adr	r12, 1f
	bx	r12
	mov	r0, #0
1:	add	r0, r0, r0
	bx	lr
	.size	bx_register, . - bx_register

@ int call_outside(int x): outside_call(x) + 1 through a relocated bl,
@ with a literal word that looks like bx lr in its data.
	.global	call_outside
	.type	call_outside, %function
call_outside:
	push	{r4, lr}
	bl	outside_call
	ldr	r1, 1f
	cmp	r1, #0
	addne	r0, r0, #1
	pop	{r4, lr}
	bx	lr
1:	.word	0xe12fff1e
	.size	call_outside, . - call_outside

@ const uint32_t* data_word(void): the literal above.
	.global	data_word
	.type	data_word, %function
data_word:
	adr	r0, 1b
	mov	pc, lr
	.size	data_word, . - data_word

	.section .note.GNU-stack, "", %progbits
