@ Fault guard: while the probe's vectors are installed, an undefined
@ instruction or a data abort skips the faulting instruction and sets r12
@ to 1.  The guarded accessors below clear r12 first and test it after, so
@ a bad pointer or a missing coprocessor register turns into a "no".  The
@ handlers use no memory, so they work before anything is known about RAM.

	.syntax unified
	.arm
	.arch armv7-a
	.arch_extension virt
	.arch_extension sec

	.text

	.balign 32
	.global probe_pl1_vectors
probe_pl1_vectors:
	b	.			@ reset
	b	pl1_undefined		@ undefined instruction
	movs	pc, lr			@ SVC: semihosting disabled, carry on
	b	.			@ prefetch abort: nothing sensible to do
	b	pl1_data_abort
	b	.
	b	.			@ IRQ (masked)
	b	.			@ FIQ (masked)

pl1_undefined:
	mov	r12, #1
	movs	pc, lr			@ lr_und = faulting instruction + 4
pl1_data_abort:
	mov	r12, #1
	subs	pc, lr, #4		@ lr_abt = faulting instruction + 8

	.balign 32
	.global probe_hyp_vectors
probe_hyp_vectors:
	b	.
	b	hyp_skip		@ undefined instruction in HYP mode
	b	.			@ HVC
	b	.			@ prefetch abort
	b	hyp_skip		@ data abort in HYP mode
	b	.			@ HYP trap
	b	.
	b	.

hyp_skip:				@ HYP mode banks no lr: use r12 only
	mrs	r12, ELR_hyp
	add	r12, r12, #4
	msr	ELR_hyp, r12
	mov	r12, #1
	eret

@ Low vectors for cores without VBAR: eight "ldr pc, [pc, #0x18]" words
@ followed by the handler addresses, written at address 0 at run time.
	.equ LDR_PC_SLOT, 0xe59ff018

@ bool probe_install_low_vectors(void): write and read back the table at 0.
	.global probe_install_low_vectors
	.type probe_install_low_vectors, %function
probe_install_low_vectors:
	push	{r4, lr}
	mov	r0, #0
	ldr	r1, =LDR_PC_SLOT
	adr	r2, probe_pl1_vectors
	mov	r3, #0
1:	str	r1, [r0, r3]
	add	r4, r2, r3		@ the PL1 table entry of this vector
	add	r12, r3, #0x20
	str	r4, [r0, r12]
	add	r3, r3, #4
	cmp	r3, #0x20
	blo	1b
	@ read back: a ROM at 0 keeps its own contents
	mov	r3, #0
2:	ldr	r4, [r0, r3]
	cmp	r4, r1
	bne	3f
	add	r3, r3, #4
	cmp	r3, #0x20
	blo	2b
	mov	r0, #1
	pop	{r4, pc}
3:	mov	r0, #0
	pop	{r4, pc}
	.ltorg
	.size probe_install_low_vectors, . - probe_install_low_vectors

@ Each guarded accessor: bool f(uint32_t* out[, arg]); *out is written
@ only when no fault happened.
	.macro guarded_mrc name, opc1, crn, crm, opc2
	.global \name
	.type \name, %function
\name:
	mov	r12, #0
	mrc	p15, \opc1, r1, \crn, \crm, \opc2
	cmp	r12, #0
	streq	r1, [r0]
	moveq	r0, #1
	movne	r0, #0
	mov	pc, lr
	.size \name, . - \name
	.endm

	.macro guarded_mcr name, opc1, crn, crm, opc2
	.global \name
	.type \name, %function
\name:				@ bool f(uint32_t value)
	mov	r12, #0
	mcr	p15, \opc1, r0, \crn, \crm, \opc2
	@ no ISB: the register is read back or first used by the caller; ARMv5 has no ISB
	cmp	r12, #0
	moveq	r0, #1
	movne	r0, #0
	mov	pc, lr
	.size \name, . - \name
	.endm

	guarded_mrc probe_read_midr,   0, c0, c0, 0
	guarded_mrc probe_read_id_pfr1, 0, c0, c1, 1
	guarded_mrc probe_read_id_mmfr0, 0, c0, c1, 4
	guarded_mrc probe_read_sctlr,  0, c1, c0, 0
	guarded_mrc probe_read_hsctlr, 4, c1, c0, 0
	guarded_mrc probe_read_vbar,   0, c12, c0, 0
	guarded_mrc probe_read_hvbar,  4, c12, c0, 0
	guarded_mcr probe_write_sctlr, 0, c1, c0, 0
	guarded_mcr probe_write_vbar,  0, c12, c0, 0
	guarded_mcr probe_write_hvbar, 4, c12, c0, 0

@ bool probe_read_word(uintptr_t address, uint32_t* out)
	.global probe_read_word
	.type probe_read_word, %function
probe_read_word:
	mov	r12, #0
	ldr	r2, [r0]
	cmp	r12, #0
	streq	r2, [r1]
	moveq	r0, #1
	movne	r0, #0
	mov	pc, lr
	.size probe_read_word, . - probe_read_word

@ bool probe_write_word(uintptr_t address, uint32_t value)
	.global probe_write_word
	.type probe_write_word, %function
probe_write_word:
	mov	r12, #0
	str	r1, [r0]
	cmp	r12, #0
	moveq	r0, #1
	movne	r0, #0
	mov	pc, lr
	.size probe_write_word, . - probe_write_word

@ uint32_t probe_semihost(uint32_t operation, uintptr_t argument)
	.global probe_semihost
	.type probe_semihost, %function
probe_semihost:
	svc	0x123456
	mov	pc, lr
	.size probe_semihost, . - probe_semihost


	.section .note.GNU-stack, "", %progbits
