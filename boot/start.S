@ The boot core's start-up: from the raw entry to the kernel.
@
@ boot_entry normalises the processor mode, finds the kernel destination and
@ decides on the caches; overlap_check moves the image above the kernel when
@ the unpacked kernel would overwrite it; the common tail from pointer_fixup
@ (also joined by the UEFI entry) fixes up data_pointer_table, clears BSS,
@ unpacks and hands off.  Until the stack exists, boot state lives only in
@ the registers of registers.inc and the entry mode in SVC mode's SPSR.

#include "boot/func.inc"
#include "boot/layout.h"
#include "boot/pc_relative.inc"
#include "boot/psr.inc"
#include "boot/registers.inc"

	.syntax unified
	.arch	armv7-a
	.arch_extension virt
	.arm

#define RAM_GUESS_MASK		0xf8000000	/* 128 MiB blocks */
#define RELOCATION_SLACK	0x900
#define RELOCATION_ALIGN_MASK	0xff		/* copy target on 256 bytes */
#define COPY_STEP_MASK		0x1f		/* copy in 32-byte steps */
#define SEMIHOSTING_CALL	0x123456
#define SEMIHOSTING_ENTER_SVC	0x17

@ rd = the unpacked kernel size, read byte by byte: the word lies at any
@ alignment behind the payload.
	.macro load_unpacked_size rd, tmp1, tmp2
	adr_far	\tmp1, size_word_offset
	ldr	\tmp2, [\tmp1]
	add	\tmp1, \tmp1, \tmp2
	ldrb	\rd, [\tmp1]
	ldrb	\tmp2, [\tmp1, #1]
	orr	\rd, \rd, \tmp2, lsl #8
	ldrb	\tmp2, [\tmp1, #2]
	orr	\rd, \rd, \tmp2, lsl #16
	ldrb	\tmp2, [\tmp1, #3]
	orr	\rd, \rd, \tmp2, lsl #24
	.endm

@ The entry mode, kept in the current mode's SPSR, is HYP: sets Z.
	.macro test_boot_mode_hyp tmp
	mrs	\tmp, spsr
	and	\tmp, \tmp, #PSR_MODE_MASK
	cmp	\tmp, #PSR_MODE_HYP
	.endm

	.section .text.boot.start, "ax", %progbits

	func	boot_entry
	mrs	copy_dst, cpsr			@ entry value; hyp_mode_setup keeps r6
	bl	hyp_mode_setup
	mov	mach_type, r1
	@ boot_data stays in r2 until the mode is SVC: FIQ mode banks r8.

	tst	copy_dst, #PSR_MODE_LOW_BITS	@ both clear only in user mode
	bne	1f
	mov	r0, #SEMIHOSTING_ENTER_SVC	@ user mode: ask the debug monitor
	svc	#SEMIHOSTING_CALL

1:	mrs	r0, cpsr
	and	r1, r0, #PSR_MODE_MASK
	bic	r0, r0, #PSR_MODE_MASK
	orr	r0, r0, #(PSR_I | PSR_F | PSR_MODE_SVC)
	cmp	r1, #PSR_MODE_HYP
	bne	2f
	orr	r0, r0, #PSR_A
	msr	spsr_cxsf, r0
	adr	r1, 3f
	msr	elr_hyp, r1
	eret
2:	msr	cpsr_c, r0
3:	msr	spsr_cxsf, copy_dst		@ boot_mode_record
	mov	boot_dtb, r2

	adr_far	r3, stack_top_offset
	ldr	r2, [r3]
	add	sp, r3, r2

	@ choose_ram_base runs before pointer_fixup, but the device-tree
	@ library reads its stack guard through a slot of data_pointer_table:
	@ lend the table the load delta for the call and take it back after,
	@ so that the common tail finds the table as built.
	bl	image_load_delta
	mov	copy_src, r0
	bl	data_pointers_shift
	and	r0, pc, #RAM_GUESS_MASK
	mov	r1, boot_dtb
	bl	choose_ram_base
	add	kdest, r0, #KERNEL_OFFSET
	rsb	r0, copy_src, #0
	bl	data_pointers_shift

@ Caches on now, unless kernel_dest lies above the running code but within
@ the image's extent to the end of BSS plus the section map and
@ EARLY_CACHE_GAP: then only after BSS is cleared.  early_cache_margin
@ counts from overlap_check, so the sum with overlap_check's run-time
@ address is exactly that end.
early_cache_decision:
	adr	r0, early_cache_decision
	cmp	kdest, r0
	bls	1f
	adr	r0, overlap_check
	adr_far	r1, early_cache_margin
	ldr	r1, [r1]
	adds	r1, r0, r1
	bcs	2f				@ beyond the address space: defer
	cmp	kdest, r1
	bhs	1f
2:	orr	kdest, kdest, #CACHES_DEFERRED
	b	overlap_check
1:	bl	enable_caches
	endfunc	boot_entry

@ The restart point: a relocated copy re-enters here, at its own address.
@ The gap is run through after an early enable_caches, so it holds no-ops.
	.balignl 32, NOP_MOV_WORD
	func	overlap_check
	adr_far	r3, stack_top_offset
	ldr	r2, [r3]
	add	sp, r3, r2			@ stack top
	ldr	r2, [r3, #4]
	add	r10, r3, r2			@ image_end
	load_unpacked_size r11, r0, r1

	add	r0, sp, #(UNPACK_HEAP_SIZE + SECTION_MAP_SIZE)
	cmp	kdest, r0
	bhs	pointer_fixup			@ kernel starts above the heap
	bic	r0, kdest, #CACHES_DEFERRED
	add	r0, r0, r11
	adr	r1, pointer_fixup
	cmp	r0, r1
	bls	pointer_fixup			@ kernel ends below code still to run
	endfunc	overlap_check

@ In: r10 image_end, r11 unpacked size, sp stack top.
	func	relocate_image
	add	copy_dst, kdest, r11		@ kernel_dest as held, flag included
	add	copy_dst, copy_dst, #RELOCATION_SLACK
	bic	copy_dst, copy_dst, #RELOCATION_ALIGN_MASK
	adr	copy_src, overlap_check
	bic	copy_src, copy_src, #COPY_STEP_MASK

	test_boot_mode_hyp r0
	bne	1f
	adr_far	r0, hyp_vector_table		@ HVBAR into the copy first
	sub	r0, r0, copy_src
	add	r0, r0, copy_dst
	bl	hvc_install_vectors

1:	sub	r1, r10, copy_src
	add	r1, r1, #COPY_STEP_MASK
	bic	r1, r1, #COPY_STEP_MASK		@ length
	add	r2, copy_src, r1		@ source end
	add	r3, copy_dst, r1		@ target end
	@ The target lies above the source and may overlap it: copy downwards.
relocation_copy:
	ldmdb	r2!, {r0, r1, r10, r11}
	stmdb	r3!, {r0, r1, r10, r11}
	ldmdb	r2!, {r0, r1, r10, r11}
	stmdb	r3!, {r0, r1, r10, r11}
	cmp	r2, copy_src
	bhi	relocation_copy

	sub	reloc_off, copy_dst, copy_src
	mov	r0, copy_dst
	add	r1, sp, reloc_off		@ the copy and its BSS and stack
	bl	clean_caches
	adr	r0, overlap_check
	add	pc, r0, reloc_off
	endfunc	relocate_image

@ The common tail.  In: kdest (flag set or clear), mach_type, boot_dtb,
@ boot_mode_record in SPSR, sp at the top of startup_stack.
	func	pointer_fixup
	adr_far	r0, layout_table
	ldmia	r0, {r1, r2, r3, r10, r11}	@ link address, BSS, table bounds
	subs	r1, r0, r1			@ load delta
	beq	bss_clear
	add	r2, r2, r1
	add	r3, r3, r1
	add	r10, r10, r1
	add	r11, r11, r1
1:	cmp	r10, r11
	ldrlo	r12, [r10]
	addlo	r12, r12, r1
	strlo	r12, [r10], #4
	blo	1b
	endfunc	pointer_fixup

@ In: r2 BSS start, r3 BSS end.  Clears in 16-byte steps; the last step may
@ reach into the unused bottom of startup_stack.
	func	bss_clear
	mov	r0, #0
	mov	r1, #0
	mov	r10, #0
	mov	r11, #0
1:	cmp	r2, r3
	stmialo	r2!, {r0, r1, r10, r11}
	blo	1b

	tst	kdest, #CACHES_DEFERRED
	beq	2f
	bic	kdest, kdest, #CACHES_DEFERRED
	bl	enable_caches

2:	mov	r0, kdest
	mov	r1, sp
	add	r2, sp, #UNPACK_HEAP_SIZE
	bl	unpack_kernel			@ halts on failure

	load_unpacked_size r1, r2, r3
	mov	r0, kdest
	add	r1, kdest, r1
	bl	clean_caches
	bl	disable_caches

	test_boot_mode_hyp r0
	bne	jump_to_kernel
	adr_far	r0, hyp_kernel_entry_vectors
	bl	hvc_install_vectors
	hvc	#0				@ enters the kernel at offset 0x14
3:	b	3b
	endfunc	bss_clear

@ The layout words (layout_table, stack_top_offset, image_end_offset,
@ early_cache_margin, size_word_offset) follow this section; image.ld
@ computes them from link-time addresses.

	.section .note.GNU-stack, "", %progbits
