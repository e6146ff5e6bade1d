@ Test boot loader: entry, self-move, exception vectors and the entry into
@ the boot image in the requested mode.  Position-independent: QEMU loads
@ it 0x10000 above the RAM base, it may move itself to `home` first.

	.syntax unified
	.arm
	.arch armv7-a
	.arch_extension virt
	.arch_extension sec

	.equ MODE_MASK, 0x1f
	.equ MODE_USR, 0x10
	.equ MODE_SVC, 0x13
	.equ MODE_ABT, 0x17
	.equ MODE_UND, 0x1b
	.equ MODE_HYP, 0x1a
	.equ MODE_SYS, 0x1f
	.equ MASK_IF, 0xc0
	.equ MASK_AIF, 0x1c0
	.equ SCTLR_OFF_BITS, 0x1005	@ M, C, I
	.equ PARAMS_FROM_LOAD, 0x10000 - 0x1000
	.equ PARAM_MAGIC, 0x52444c4b
	.equ PARAM_HOME, 0x30
	.equ SEMIHOST_IMM, 0x123456
	.equ SEMIHOST_THUMB_IMM, 0xab
	.equ ENTER_SVC, 0x17
	.equ SYS_WRITE0, 0x04
	.equ SYS_EXIT_EXTENDED, 0x20
	.equ APPLICATION_EXIT, 0x20026
	.equ EXIT_UNEXPECTED, 0x78
	.equ VECTORS_MISSING, 0		@ loader.h
	.equ VECTORS_AT_VBAR, 1
	.equ VECTORS_LOW, 2

	.section .text.start, "ax"
	.global loader_start
loader_start:
	sub	r4, pc, #8		@ load address
	mov	r5, r1			@ QEMU's machine type
	mov	r6, r2			@ QEMU's device tree
	mrs	r7, cpsr
	and	r0, r7, #MODE_MASK
	orr	r0, r0, #MASK_IF
	msr	cpsr_c, r0
	sub	r8, r4, #PARAMS_FROM_LOAD

	@ Move home first when asked, so that the image can go where the
	@ loader was loaded.  Copies from the top down: home may overlap.
	ldr	r0, [r8]
	ldr	r1, =PARAM_MAGIC
	cmp	r0, r1
	bne	settled
	ldr	r9, [r8, #PARAM_HOME]
	cmp	r9, #0
	cmpne	r9, r4
	beq	settled
	ldr	r0, .Lload_end_off
.Lpc_load_end:
	add	r0, pc, r0		@ end of the loadable part
	sub	r1, r0, r4		@ length
	add	r2, r9, r1		@ end of the copy
	cmp	r9, r4
	bhi	1f
	mov	r3, #0			@ downwards target: copy upwards
2:	ldr	r10, [r4, r3]
	str	r10, [r9, r3]
	add	r3, r3, #4
	cmp	r3, r1
	blo	2b
	b	3f
1:	ldr	r10, [r0, #-4]!		@ upwards target: copy downwards
	str	r10, [r2, #-4]!
	cmp	r0, r4
	bhi	1b
3:	adr	r0, settled
	sub	r0, r0, r4
	add	r0, r0, r9
	mov	r4, r9
	mov	pc, r0

settled:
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
	mov	r9, r1			@ end of BSS and stacks
	push	{r4-r9}			@ struct loader_entry
	mov	r0, sp
	bl	loader_main
	bl	loader_enter
4:	b	4b

.Lload_end_off:
	.word	__loader_load_end - (.Lpc_load_end + 8)
.Lbss_start_off:
	.word	__loader_bss_start - (.Lpc_bss_start + 8)
.Lbss_end_off:
	.word	__loader_bss_end - (.Lpc_bss_end + 8)
.Lstack_off:
	.word	__loader_stack_top - (.Lpc_stack + 8)
	.ltorg

@ void loader_enter(const launch_plan*): MMU and caches off, then into the
@ image: {r0, r1, r2, entry, mode}.
	.global loader_enter
	.type loader_enter, %function
loader_enter:
	mov	r12, r0
	ldr	r3, [r12, #16]		@ target mode
	mrc	p15, 0, r0, c1, c0, 0
	ldr	r1, =SCTLR_OFF_BITS
	bic	r0, r0, r1
	mcr	p15, 0, r0, c1, c0, 0
	mrs	r2, cpsr
	and	r2, r2, #MODE_MASK
	cmp	r2, #MODE_HYP
	beq	enter_from_hyp

	@ From SVC: exception-mode stacks first, then the mode change.
	adr	r0, loader_svc_stack_top_off
	ldr	r1, [r0]
	add	r1, r0, r1		@ top of the handler stack
	mov	sp, r1
	cmp	r3, #MODE_SVC
	beq	enter_now
	cmp	r3, #MODE_USR
	beq	enter_usr
	@ the other privileged modes: r0-r3 first, since FIQ mode banks r8-r12
	orr	lr, r3, #MASK_IF
	ldm	r12, {r0-r3}
	msr	cpsr_c, lr
	mov	pc, r3

enter_usr:				@ an exception return, interrupts masked
	mov	r0, #(MODE_USR | MASK_AIF) & 0xff
	orr	r0, r0, #(MODE_USR | MASK_AIF) & 0xff00
	msr	spsr_cxsf, r0
	ldr	lr, [r12, #12]
	ldm	r12, {r0-r2}
	movs	pc, lr

enter_now:
	ldm	r12, {r0-r3}
	mov	pc, r3

enter_from_hyp:
	mrc	p15, 4, r0, c1, c0, 0	@ HSCTLR
	ldr	r1, =SCTLR_OFF_BITS
	bic	r0, r0, r1
	mcr	p15, 4, r0, c1, c0, 0
	isb
	cmp	r3, #MODE_HYP
	beq	enter_now
	adr	r0, loader_svc_stack_top_off
	ldr	r1, [r0]
	add	r1, r0, r1
	msr	SP_svc, r1
	orr	r0, r3, #MASK_AIF
	msr	spsr_cxsf, r0		@ SPSR_hyp: the banked form is refused from HYP itself
	ldr	r0, [r12, #12]
	msr	ELR_hyp, r0
	ldm	r12, {r0-r2}
	eret
	.ltorg
loader_svc_stack_top_off:
	.word	__loader_stack_top - loader_svc_stack_top_off
	.size loader_enter, . - loader_enter

@ Vectors.  SVC answers the debug-monitor call "enter SVC mode" (0x17)
@ from user mode and passes every other semihosting call on, re-issued from
@ SVC mode where QEMU takes it itself.  Everything else ends the run.
	.balign 32
	.global loader_vectors
loader_vectors:
	b	unexpected_reset
	b	unexpected_undefined
	b	loader_svc
	b	unexpected_prefetch
	b	unexpected_data
	b	unexpected_reserved
	b	unexpected_irq
	b	unexpected_fiq

unexpected_reset:	mov	r4, #0
	b	unexpected
unexpected_undefined:	mov	r4, #1
	b	unexpected
unexpected_svc:		mov	r4, #2
	b	unexpected
unexpected_prefetch:	mov	r4, #3
	b	unexpected
unexpected_data:	mov	r4, #4
	b	unexpected
unexpected_reserved:	mov	r4, #5
	b	unexpected
unexpected_irq:		mov	r4, #6
	b	unexpected
unexpected_fiq:		mov	r4, #7
unexpected:
	adr	r1, unexpected_text
	mov	r0, #SYS_WRITE0
	svc	SEMIHOST_IMM		@ privileged here: QEMU takes it
	add	r4, r4, #EXIT_UNEXPECTED
	adr	r1, exit_block		@ no stack of this mode is known to be valid
	str	r4, [r1, #4]
	mov	r0, #SYS_EXIT_EXTENDED
	svc	SEMIHOST_IMM
5:	b	5b

loader_svc:				@ SVC mode, lr = after the svc, spsr = caller
	push	{r1-r3, lr}
	mrs	r3, spsr
	tst	r3, #0x20
	bne	1f
	ldr	r2, [lr, #-4]		@ ARM: svc #imm24
	bic	r2, r2, #0xff000000
	ldr	r1, =SEMIHOST_IMM
	cmp	r2, r1
	bne	not_semihosting
	b	2f
1:	ldrh	r2, [lr, #-2]		@ Thumb: svc #imm8
	and	r2, r2, #0xff
	cmp	r2, #SEMIHOST_THUMB_IMM
	bne	not_semihosting
2:	cmp	r0, #ENTER_SVC
	beq	enter_svc
	ldr	r1, [sp]		@ the caller's argument
	svc	SEMIHOST_IMM
	pop	{r1-r3, lr}
	movs	pc, lr

not_semihosting:
	pop	{r1-r3, lr}
	b	unexpected_svc

@ Back to the caller in SVC mode with IRQ and FIQ masked, its flags, its
@ r1-r12, sp and lr; r0 = 0.
enter_svc:
	sub	sp, sp, #8
	stmia	sp, {sp, lr}^		@ the caller's banked sp and lr
	nop
	pop	{r1, r2}
	str	r1, caller_sp
	str	r2, caller_lr
	ldr	r1, [sp, #12]
	str	r1, caller_return
	mrs	r1, spsr
	msr	cpsr_f, r1
	mrs	r1, cpsr
	orr	r1, r1, #MASK_IF
	msr	cpsr_c, r1
	pop	{r1-r3, lr}
	ldr	sp, caller_sp
	ldr	lr, caller_lr
	mov	r0, #0
	ldr	pc, caller_return
	.ltorg
exit_block:	.word APPLICATION_EXIT, 0
caller_sp:	.word 0
caller_lr:	.word 0
caller_return:	.word 0
unexpected_text:
	.asciz	"LOADER: unexpected exception\n"
	.balign 4

@ uint32_t loader_install_vectors(void): VECTORS_AT_VBAR, VECTORS_LOW or
@ VECTORS_MISSING (loader.h)
	.global loader_install_vectors
	.type loader_install_vectors, %function
loader_install_vectors:
	adr	r0, loader_vectors
	mrc	p15, 0, r1, c0, c0, 0	@ MIDR
	mov	r1, r1, lsr #16
	and	r1, r1, #0xf
	cmp	r1, #0xf		@ CPUID scheme: assume v7-like VBAR when VMSAv7
	bne	low_vectors
	mrc	p15, 0, r1, c0, c1, 4	@ ID_MMFR0
	and	r1, r1, #0xf
	cmp	r1, #3
	blo	low_vectors
	mrc	p15, 0, r1, c1, c0, 0
	bic	r1, r1, #(1 << 13)	@ low vectors, so that VBAR counts
	mcr	p15, 0, r1, c1, c0, 0
	mcr	p15, 0, r0, c12, c0, 0
	mrc	p15, 0, r1, c12, c0, 0
	cmp	r1, r0
	moveq	r0, #VECTORS_AT_VBAR
	movne	r0, #VECTORS_MISSING
	mov	pc, lr
low_vectors:				@ "ldr pc, [pc, #0x18]" and the addresses
	ldr	r1, =0xe59ff018
	mov	r2, #0
	mov	r3, #0
1:	str	r1, [r2, r3]
	add	r12, r0, r3
	add	r3, r3, #0x20
	str	r12, [r2, r3]
	sub	r3, r3, #0x1c
	cmp	r3, #0x20
	blo	1b
	ldr	r3, [r2]
	cmp	r3, r1
	moveq	r0, #VECTORS_LOW
	movne	r0, #VECTORS_MISSING
	mov	pc, lr
	.ltorg
	.size loader_install_vectors, . - loader_install_vectors

@ uint32_t loader_semihost(uint32_t operation, uintptr_t argument)
	.global loader_semihost
	.type loader_semihost, %function
loader_semihost:
	svc	SEMIHOST_IMM
	mov	pc, lr
	.size loader_semihost, . - loader_semihost

	.section .note.GNU-stack, "", %progbits
