@ The hand-off to the kernel: jump_to_kernel, and the HYP vectors whose
@ hypercall slots continue with it in HYP mode.
@
@ The UEFI entry (section .text.boot.uefi_entry) follows this section in the
@ link, as the cleaning span from the dispatcher to its end requires.

#include "boot/cp15.inc"
#include "boot/func.inc"
#include "boot/hyp_vectors.inc"
#include "boot/psr.inc"
#include "boot/registers.inc"

	.syntax unified
	.arm

	.section .text.boot.handoff, "ax", %progbits

@ HYP vectors for the hand-off only, a set of copies (hyp_vectors.inc):
@ every slot but the two hypercall slots spins.
	.arch	armv7-a
	.arch_extension virt
	.balign	32
	.global	hyp_kernel_entry_vectors
	.hidden	hyp_kernel_entry_vectors
hyp_kernel_entry_vectors:
	hyp_vector_set kernel_entry_from_hyp, jump_to_kernel
	.size	hyp_kernel_entry_vectors, . - hyp_kernel_entry_vectors

@ A hypercall in HYP mode: the firmware's HYP mapping goes first.
kernel_entry_from_hyp:
	mrc	HSCTLR(r0)
	bic	r0, r0, #(HSCTLR_M | HSCTLR_C)
	mcr	HSCTLR(r0)
	isb
	@ falls through

@ Runs on every processor.
	.arch	armv4
	func	jump_to_kernel
	mov	r0, #0
	mov	r1, mach_type
	mov	r2, boot_dtb
	bic	r3, kdest, #CACHES_DEFERRED
	mov	pc, r3
	endfunc	jump_to_kernel

	.section .note.GNU-stack, "", %progbits
