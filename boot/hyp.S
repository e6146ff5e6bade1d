@ HYP stub: an image entered in HYP mode leaves this vector table behind in
@ HYP mode so that the start-up, once in SVC mode, can move the HYP vector
@ base and finally enter the kernel in HYP mode through hypercalls.

#include "boot/cp15.inc"
#include "boot/func.inc"
#include "boot/hyp_vectors.inc"
#include "boot/psr.inc"

	.syntax unified
	.arm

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
	mrc	MIDR(\rd)
	.endm
	.macro read_mpidr rd
	mrc	MPIDR(\rd)
	.endm
#endif

	.section .text.boot.hyp, "ax", %progbits

@ hyp_mode_setup: called first by boot_entry, before the boot registers are
@ saved.  Uses no stack; changes only r4, r5 and the flags (lr is kept).
@ Its mode test runs on every processor; the rest only in HYP mode.
	.arch	armv4
	func	hyp_mode_setup
	read_cpsr r4
	and	r4, r4, #PSR_MODE_MASK
	cmp	r4, #PSR_MODE_HYP
	movne	pc, lr

	.arch	armv7-a
	.arch_extension virt
	adr	r4, hyp_vector_table
	hyp_vectors_aligned r4, r5
	mcr	HVBAR(r4)
	mov	r4, #0
	mcr	HCR(r4)
	mcr	HCPTR(r4)
	mcr	HSTR(r4)
	mcr	HSCTLR(r4)			@ HYP MMU and caches off
	mrc	HDCR(r4)
	and	r4, r4, #HDCR_HPMN_MASK
	mcr	HDCR(r4)
	mrc	SCTLR(r4)
	orr	r4, r4, #SCTLR_CP15BEN
	bic	r4, r4, #(SCTLR_B | SCTLR_S)
	bic	r4, r4, #(SCTLR_WXN | SCTLR_UWXN)
	mcr	SCTLR(r4)
	read_midr r4
	mcr	VPIDR(r4)
	read_mpidr r4
	mcr	VMPIDR(r4)

	mrc	ID_PFR1(r4)
	tst	r4, #ID_PFR1_GIC
	moveq	pc, lr
	mrc	ICC_HSRE(r4)
	orr	r4, r4, #(ICC_HSRE_SRE | ICC_HSRE_ENABLE)
	mcr	ICC_HSRE(r4)
	isb
	mrc	ICC_HSRE(r4)
	tst	r4, #ICC_HSRE_SRE
	movne	r5, #0
	mcrne	ICH_HCR(r5)
	mov	pc, lr
	endfunc	hyp_mode_setup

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
	func	hyp_call_handler
	cmp	r0, #HYP_OP_SET_VECTORS
	bne	1f
	mcr	HVBAR(r1)
	mov	r0, #0
	eret
1:	cmp	r0, #HYP_OP_RESTART
	moveq	pc, r1				@ stays in HYP mode
	ldr	r0, =HYP_OP_UNKNOWN_RESULT
	eret
	.ltorg
	endfunc	hyp_call_handler

@ hvc_install_vectors(address of a vector set): HVBAR = the set's copy that
@ lies on 32 bytes, also for a set that is yet to be copied there.  Keeps
@ every register but r0, r1 and the flags, in particular the relocation copy
@ start and target.
	func	hvc_install_vectors
	hyp_vectors_aligned r0, r1
	mov	r1, r0
	mov	r0, #HYP_OP_SET_VECTORS
	hvc	#0
	mov	pc, lr
	endfunc	hvc_install_vectors

@ hvc_restart_at(address): continue at address in HYP mode.
	func	hvc_restart_at
	mov	r1, r0
	mov	r0, #HYP_OP_RESTART
	hvc	#0
	mov	pc, lr
	endfunc	hvc_restart_at

	.section .note.GNU-stack, "", %progbits
