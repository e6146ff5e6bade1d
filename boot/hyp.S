@ HYP stub: an image entered in HYP mode leaves this vector table behind in
@ HYP mode so that the start-up, once in SVC mode, can move the HYP vector
@ base and finally enter the kernel in HYP mode through hypercalls.

#include "boot/hyp_vectors.inc"
#include "boot/psr.inc"

	.syntax unified
	.arm

#define SCTLR_CP15BEN	(1 << 5)	/* CP15 barrier operations enabled */
#define SCTLR_CLEARED_LOW	((1 << 7) | (1 << 8))	/* B, S */
#define SCTLR_CLEARED_HIGH	((1 << 19) | (1 << 20))	/* WXN, UWXN */
#define ID_PFR1_GIC_MASK	0xf0000000	/* GIC system-register interface */
#define ICC_HSRE_SRE_ENABLE	0x9		/* SRE and Enable */
#define ICC_HSRE_SRE		0x1
#define HDCR_KEPT_BITS		0x1f		/* HPMN */

@ The unit test build runs this code in user mode under qemu-arm: there the
@ mode and the identification registers are read through encodings that
@ trap, so the test's model of a HYP-capable processor answers them.
#ifdef KEVRA_TEST
#include "boot/test_traps.h"
	.macro read_cpsr rd
	test_trap_cp15 TEST_TRAP_HYP_READ_CPSR, \rd
	.endm
	.macro read_midr rd
	test_trap_cp15 TEST_TRAP_HYP_READ_MIDR, \rd
	.endm
	.macro read_mpidr rd
	test_trap_cp15 TEST_TRAP_HYP_READ_MPIDR, \rd
	.endm
#else
	.macro read_cpsr rd
	mrs	\rd, cpsr
	.endm
	.macro read_midr rd
	mrc	p15, 0, \rd, c0, c0, 0
	.endm
	.macro read_mpidr rd
	mrc	p15, 0, \rd, c0, c0, 5
	.endm
#endif

	.section .text.boot.hyp, "ax", %progbits

@ hyp_mode_setup: called first by boot_entry, before the boot registers are
@ saved.  Uses no stack; changes only r4, r5 and the flags (lr is kept).
@ Its mode test runs on every processor; the rest only in HYP mode.
	.global	hyp_mode_setup
	.hidden	hyp_mode_setup
	.type	hyp_mode_setup, %function
	.arch	armv4
hyp_mode_setup:
	read_cpsr r4
	and	r4, r4, #PSR_MODE_MASK
	cmp	r4, #PSR_MODE_HYP
	movne	pc, lr

	.arch	armv7-a
	.arch_extension virt
	adr	r4, hyp_vector_table
	hyp_vectors_aligned r4, r5
	mcr	p15, 4, r4, c12, c0, 0		@ HVBAR
	mov	r4, #0
	mcr	p15, 4, r4, c1, c1, 0		@ HCR
	mcr	p15, 4, r4, c1, c1, 2		@ HCPTR
	mcr	p15, 4, r4, c1, c1, 3		@ HSTR
	mcr	p15, 4, r4, c1, c0, 0		@ HSCTLR: HYP MMU and caches off
	mrc	p15, 4, r4, c1, c1, 1		@ HDCR
	and	r4, r4, #HDCR_KEPT_BITS
	mcr	p15, 4, r4, c1, c1, 1
	mrc	p15, 0, r4, c1, c0, 0		@ SCTLR
	orr	r4, r4, #SCTLR_CP15BEN
	bic	r4, r4, #SCTLR_CLEARED_LOW
	bic	r4, r4, #SCTLR_CLEARED_HIGH
	mcr	p15, 0, r4, c1, c0, 0
	read_midr r4				@ MIDR
	mcr	p15, 4, r4, c0, c0, 0		@ VPIDR
	read_mpidr r4				@ MPIDR
	mcr	p15, 4, r4, c0, c0, 5		@ VMPIDR

	mrc	p15, 0, r4, c0, c1, 1		@ ID_PFR1
	tst	r4, #ID_PFR1_GIC_MASK
	moveq	pc, lr
	mrc	p15, 4, r4, c12, c9, 5		@ ICC_HSRE
	orr	r4, r4, #ICC_HSRE_SRE_ENABLE
	mcr	p15, 4, r4, c12, c9, 5
	isb
	mrc	p15, 4, r4, c12, c9, 5
	tst	r4, #ICC_HSRE_SRE
	movne	r5, #0
	mcrne	p15, 4, r5, c12, c11, 0		@ ICH_HCR
	mov	pc, lr
	.size	hyp_mode_setup, . - hyp_mode_setup

@ Every HYP exception but the trap of a hypercall from a lower mode stops
@ the processor where it is.  A set of copies (hyp_vectors.inc): HVBAR takes
@ the one that lies on 32 bytes.
	.balign	32
	.global	hyp_vector_table
	.hidden	hyp_vector_table
hyp_vector_table:
	hyp_vector_set ., hyp_call_handler
	.size	hyp_vector_table, . - hyp_vector_table

@ r0 = operation, r1 = argument; result in r0.  Writes no memory.
	.global	hyp_call_handler
	.hidden	hyp_call_handler
	.type	hyp_call_handler, %function
hyp_call_handler:
	cmp	r0, #HYP_OP_SET_VECTORS
	bne	1f
	mcr	p15, 4, r1, c12, c0, 0		@ HVBAR
	mov	r0, #0
	eret
1:	cmp	r0, #HYP_OP_RESTART
	moveq	pc, r1				@ stays in HYP mode
	ldr	r0, =HYP_OP_UNKNOWN_RESULT
	eret
	.ltorg
	.size	hyp_call_handler, . - hyp_call_handler

@ hvc_install_vectors(address of a vector set): HVBAR = the set's copy that
@ lies on 32 bytes, also for a set that is yet to be copied there.  Keeps
@ every register but r0, r1 and the flags, in particular the relocation copy
@ start and target.
	.global	hvc_install_vectors
	.hidden	hvc_install_vectors
	.type	hvc_install_vectors, %function
hvc_install_vectors:
	hyp_vectors_aligned r0, r1
	mov	r1, r0
	mov	r0, #HYP_OP_SET_VECTORS
	hvc	#0
	mov	pc, lr
	.size	hvc_install_vectors, . - hvc_install_vectors

@ hvc_restart_at(address): continue at address in HYP mode.
	.global	hvc_restart_at
	.hidden	hvc_restart_at
	.type	hvc_restart_at, %function
hvc_restart_at:
	mov	r1, r0
	mov	r0, #HYP_OP_RESTART
	hvc	#0
	mov	pc, lr
	.size	hvc_restart_at, . - hvc_restart_at

	.section .note.GNU-stack, "", %progbits
