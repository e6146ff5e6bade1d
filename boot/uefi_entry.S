@ The boot core's UEFI entry: called by the EFI stub after it has left boot
@ services, with r0 = kernel_dest, r1 = the hand-off tree, r2 = its total
@ size.  Sets up the boot registers for the common tail at pointer_fixup
@ from the mode and MMU state the firmware left, and never returns.
@
@ Under UEFI the image runs where the firmware loaded it, and the firmware
@ reserved only SizeOfImage, which ends inside the unpack heap.  The stack
@ and the unpack heap therefore move into the kernel window that the stub
@ keeps reserved: the heap takes its last 64 KiB, the stack the 4 KiB below
@ (the common tail finds the heap at the stack top).  The unpacked kernel
@ must end below that stack, KERNEL_ROOM_SIZE bytes above kernel_dest: the
@ EFI stub refuses a larger one before it places the kernel.

#include "boot/cp15.inc"
#include "boot/func.inc"
#include "boot/hyp_vectors.inc"
#include "boot/layout.h"
#include "boot/pc_relative.inc"
#include "boot/psr.inc"
#include "boot/registers.inc"

	.syntax unified
	.arch	armv7-a
	.arch_extension virt
	.arm

#define STACK_FROM_KDEST_HIGH	0x1f00000	/* two encodable immediates */
#define STACK_FROM_KDEST_LOW	0x000eb000
#if STACK_FROM_KDEST_HIGH + STACK_FROM_KDEST_LOW != UEFI_STACK_TOP_FROM_KDEST
#error "stack offset split out of step with include/boot/layout.h"
#endif

@ The current program status word.  A user-mode unit test cannot see it
@ (qemu-arm answers user mode without a trap), so the test build reads it
@ through an undefined instruction whose payload names the register.
#ifdef KEVRA_TEST
#include "boot/test_traps.h"
	.macro	read_cpsr rd			@ rd: the register number
	.inst	TEST_TRAP_READ_CPSR | (\rd << TEST_TRAP_READ_CPSR_RD_SHIFT)
	.endm
#else
	.macro	read_cpsr rd			@ rd: the register number
	mrs	r\rd, cpsr
	.endm
#endif

	.section .text.boot.uefi_entry, "ax", %progbits

	func	uefi_enter_boot_core
	mov	kdest, r0
	mov	boot_dtb, r1
	mov	copy_dst, r2			@ tree size; no routine here changes r6

	@ What runs with caches and MMU off later must be in memory, not only
	@ in the data cache.
	adr_far	r0, dispatch_cache_op
	adr	r1, uefi_enter_boot_core_end
	bl	clean_caches

	read_cpsr 0
	msr	spsr_cxsf, r0			@ boot_mode_record
	and	r1, r0, #PSR_MODE_MASK
	cmp	r1, #PSR_MODE_HYP
	bne	other_mode

	mrc	HSCTLR(r1)
	tst	r1, #HSCTLR_M
	beq	hyp_mmu_off

	@ Stay in HYP mode on the firmware's mapping: the hand-off's hypercall
	@ arrives at the kernel-entry vectors, in ARM state.
	bic	r1, r1, #HSCTLR_TE
	mcr	HSCTLR(r1)
	adr_far	r0, hyp_kernel_entry_vectors
	hyp_vectors_aligned r0, r1
	mcr	HVBAR(r0)
	isb
	b	clean_tree

hyp_mmu_off:
	mov	reloc_off, kdest		@ hyp_mode_setup changes r4 and r5
	bl	hyp_mode_setup
	mov	kdest, reloc_off
	read_cpsr 0
	bic	r0, r0, #PSR_MODE_MASK
	orr	r0, r0, #(PSR_I | PSR_F | PSR_MODE_SVC)
	orr	r0, r0, #PSR_A
	msr	spsr_cxsf, r0
	adr	r1, 1f
	msr	elr_hyp, r1
	eret
1:	mov	r0, #PSR_MODE_HYP
	msr	spsr_cxsf, r0			@ boot_mode_record in SVC mode
	orr	kdest, kdest, #CACHES_DEFERRED
	b	clean_tree

other_mode:
	mrc	SCTLR(r1)
	tst	r1, #SCTLR_M
	orreq	kdest, kdest, #CACHES_DEFERRED

clean_tree:
	mov	r0, boot_dtb
	add	r1, boot_dtb, copy_dst
	bl	clean_caches

	bic	r0, kdest, #CACHES_DEFERRED
	add	sp, r0, #STACK_FROM_KDEST_HIGH
	add	sp, sp, #STACK_FROM_KDEST_LOW
	mvn	mach_type, #0			@ MACHINE_TYPE_UEFI
	b	pointer_fixup
	.global	uefi_enter_boot_core_end
	.hidden	uefi_enter_boot_core_end
uefi_enter_boot_core_end:
	endfunc	uefi_enter_boot_core

@ Stack top - the address of this word: where startup_stack ends in the
@ running image.  Kept where the layout has it; the entry above does not
@ read it, since its stack lives in the kernel window.
	.global	uefi_stack_offset
	.hidden	uefi_stack_offset
uefi_stack_offset:
	.word	stack_top - uefi_stack_offset

	.section .note.GNU-stack, "", %progbits
