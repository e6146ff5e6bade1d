@ Processor cache table, its dispatcher and the cache and MMU routines of the
@ boot core.
@
@ Everything here runs before the boot core has memory of its own: no stack,
@ no memory written but section_map, no literal pools and only
@ program-counter-relative references, so the code runs at any load or
@ relocation address.  Register use follows include/boot/registers.inc:
@
@   in    r4  kernel_dest, bit 0 caches_deferred (read, never written)
@         r0  clean start, r1 clean end (exclusive)       (clean_caches)
@   kept  r4-r8 and sp by all three entry points; r9 by disable_caches and
@         clean_caches (enable_caches_v7 uses it)
@   used  r0-r3, r10-r12, lr and the flags
@
@ The dispatcher takes the slot offset in r12 and passes the MIDR value it
@ read to the routine in r3.  Routines return through lr straight to the
@ caller of the entry point; the ones that call build_section_map or
@ mmu_switch_on keep that return address in r12 meanwhile.
@
@ Instructions from ARMv4 to ARMv7 share this file; each routine selects the
@ architecture it needs with .arch.

#include "boot/cp15.inc"
#include "boot/func.inc"
#include "boot/layout.h"
#include "boot/registers.inc"

	.syntax	unified
	.arm

@ Slot offsets inside a processor_cache_table row.
#define CACHE_ROW_SIZE		20
#define CACHE_SLOT_ENABLE	8
#define CACHE_SLOT_DISABLE	12
#define CACHE_SLOT_CLEAN	16

@ section_map
#define SECTION_SHIFT		20
#define SECTION_SIZE		(1 << SECTION_SHIFT)
#define SECTION_INDEX_SHIFT	(SECTION_SHIFT - 2)	/* section base -> byte offset of its entry */
#define WINDOW_ALIGN_SHIFT	18			/* cacheable window starts on 256 KiB */
#define WINDOW_SIZE		0x10000000		/* 256 MiB */
#define SECTION_FULL_ACCESS	0xc00			/* AP = 3 */
#define SECTION_TYPE		0x002
#define SECTION_UNCACHED	0x010			/* bit 4: XN on ARMv7, should-be-one before */
#define SECTION_CACHED_V4	0x01e
#define SECTION_CACHED_V7	0x00e
#define SECTION_BUFFERABLE	0x004

#define DACR_ALL_MANAGER	0xffffffff
#define DACR_D0_CLIENT_INV	2		/* ~0xfffffffd: domain 0 client */

@ Protection unit: region 7 covers 4 GiB from 0.
#define PU_REGION_ALL		0x3f
#define PU_REGION7_BIT		0x80
#define PU_REGION7_FULL_ACCESS	0xc000

@ The clean-by-reading routine's sizes without a cache type register.
#define V4_READ_SIZE_DEFAULT	0x10000
#define V4_LINE_DEFAULT		32

@ clean_caches_pu94x walks 8 segments of 64 entries.
#define PU94X_SEGMENT_STEP	(1 << 5)
#define PU94X_LAST_SEGMENT	(7 << 5)
#define PU94X_INDEX_STEP	(1 << 26)
#define PU94X_LAST_INDEX	(63 << 26)

@ ---------------------------------------------------------------------------
@ The few operations a user-mode test cannot see.  The CP15 barrier forms and
@ the ARMv7 ISB do not trap under qemu-arm, and neither does an ordinary
@ load, so the test build assembles them as encodings that trap and that the
@ coprocessor model turns back into the original operation: opcode 1 = 1 for
@ the CP15 barriers (no such register exists), UDF with a fixed payload for
@ the ISB instruction and for the eviction load.  Nothing else differs
@ between the two builds.
@ ---------------------------------------------------------------------------
#ifdef KEVRA_TEST
#include "boot/test_traps.h"
	.macro	cp15_dsb rt
	test_trap_cp15 TEST_TRAP_CP15_DSB, \rt
	.endm
	.macro	cp15_isb rt
	test_trap_cp15 TEST_TRAP_CP15_ISB, \rt
	.endm
	.macro	isb_insn
	.inst	TEST_TRAP_ISB
	.endm
	.macro	evict_load
	.inst	TEST_TRAP_EVICT_LOAD
	.endm
#else
	.macro	cp15_dsb rt
	mcr	CP15DSB(\rt)
	.endm
	.macro	cp15_isb rt
	mcr	CP15ISB(\rt)
	.endm
	.macro	isb_insn
	isb
	.endm
	.macro	evict_load
	ldr	r3, [r12], r11
	.endm
#endif

@ ARMv7: turns on the CP15 barrier operations (SCTLR.CP15BEN) that the
@ routine after it uses, unless they are on already.  Changes tmp and flags.
	.macro	enable_cp15_barriers tmp
	mrc	SCTLR(\tmp)
	tst	\tmp, #SCTLR_CP15BEN
	bne	1001f
	orr	\tmp, \tmp, #SCTLR_CP15BEN
	mcr	SCTLR(\tmp)
	isb_insn
1001:
	.endm

	.macro	cache_slot target
	.ifc	\target, none
	mov	pc, lr
	.else
	b	\target
	.endif
	.endm

	.macro	cache_row value, mask, enable, disable, clean
	.word	\value, \mask
	cache_slot \enable
	cache_slot \disable
	cache_slot \clean
	.endm

	.section .text.boot.cache, "ax", %progbits
	.balign	32

	.arch	armv4
	.global	cache_code_start		@ the span's bounds, for the tests
	.hidden	cache_code_start
cache_code_start:

@ ---------------------------------------------------------------------------
@ enable_caches: switch the caches on for the running processor.
@ In: r4 kernel_dest (bit 0 clear).  May change r0-r3, r9-r12, lr, flags.
@ ---------------------------------------------------------------------------
	func	enable_caches
	mov	r12, #CACHE_SLOT_ENABLE
	b	dispatch_cache_op
	endfunc	enable_caches

@ ARM11 with the ARMv6 identification: the v4 sequence after unaligned
@ access support is switched on and alignment checking off.
	.arch	armv6
	func	enable_caches_v6
	mrc	SCTLR(r0)
	bic	r0, r0, #SCTLR_A
	orr	r0, r0, #SCTLR_U
	mcr	SCTLR(r0)
	@ falls through into enable_caches_v4
	endfunc	enable_caches_v6

	.arch	armv4
	func	enable_caches_v4
	mov	r12, lr
	mov	r1, #SECTION_CACHED_V4
	bl	build_section_map
	mov	r3, r0				@ table address
	mov	r0, #0
	cp15_dsb r0
	mcr	TLBIALL(r0)
	mrc	SCTLR(r0)
	orr	r0, r0, #(SCTLR_I | SCTLR_RR)
	orr	r0, r0, #(SCTLR_P | SCTLR_D)
	bl	mmu_switch_on
	mov	r0, #0
	mcr	TLBIALL(r0)
	mov	pc, r12
	endfunc	enable_caches_v4

	func	enable_caches_fa526
	mov	r12, lr
	mov	r1, #SECTION_CACHED_V4
	bl	build_section_map
	mov	r3, r0
	mov	r0, #0
	mcr	INVALIDATE_ID_CACHES(r0)
	cp15_dsb r0
	mcr	TLBIALL(r0)
	mrc	SCTLR(r0)
	orr	r0, r0, #SCTLR_I
	bl	mmu_switch_on
	mov	r0, #0
	mcr	TLBIALL(r0)
	mov	pc, r12
	endfunc	enable_caches_fa526

@ ARMv7: the MMU goes on only with a virtual memory system; r9 holds whether
@ there is one across build_section_map.
	.arch	armv7-a
	func	enable_caches_v7
	enable_cp15_barriers r0
	mov	r12, lr
	mrc	ID_MMFR0(r9)
	ands	r9, r9, #ID_MMFR0_VMSA
	movne	r1, #SECTION_CACHED_V7
	blne	build_section_map
	mov	r3, r0				@ table address (VMSA only)
	mov	r0, #0
	cp15_dsb r0
	cmp	r9, #0
	mcrne	TLBIALL(r0)
	mrc	SCTLR(r0)
	bic	r0, r0, #SCTLR_TRE
	orr	r0, r0, #(SCTLR_I | SCTLR_RR)
	orr	r0, r0, #(SCTLR_C | SCTLR_W | SCTLR_P | SCTLR_D)
	bic	r0, r0, #SCTLR_A
	orr	r0, r0, #SCTLR_U
	cmp	r9, #0
	beq	2f
	orr	r0, r0, #SCTLR_M
	mcr	TTBR0(r3)
	mvn	r1, #DACR_D0_CLIENT_INV
	mcr	DACR(r1)
	mrc	TTBCR(r1)
	bic	r1, r1, #TTBCR_EAE
	bic	r1, r1, #(TTBCR_N_MASK | TTBCR_PD0)
	mcr	TTBCR(r1)
2:	mov	r1, #0
	cp15_isb r1
	mcr	SCTLR(r0)
	mrc	SCTLR(r0)
	cp15_isb r1
	mov	pc, r12
	endfunc	enable_caches_v7

	.arch	armv4
	func	enable_caches_pu94x
	mov	r0, #PU_REGION_ALL
	mcr	PU_REGION7_DATA(r0)
	mcr	PU_REGION7_INSN(r0)
	mov	r0, #PU_REGION7_BIT
	mcr	PU_DATA_CACHEABLE(r0)
	mcr	PU_INSN_CACHEABLE(r0)
	mcr	PU_BUFFERABLE(r0)
	mov	r0, #PU_REGION7_FULL_ACCESS
	mcr	PU_INSN_ACCESS(r0)
	mcr	PU_DATA_ACCESS(r0)
	mov	r0, #0
	cp15_dsb r0
	mcr	ICIALLU(r0)
	mcr	INVALIDATE_D_CACHE(r0)
	mrc	SCTLR(r0)
	orr	r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W | SCTLR_D)
	orr	r0, r0, #SCTLR_I
	mcr	SCTLR(r0)
	mov	r0, #0
	mcr	ICIALLU(r0)
	mcr	INVALIDATE_D_CACHE(r0)
	mov	pc, lr
	endfunc	enable_caches_pu94x

	func	enable_caches_pu740
	mov	r0, #PU_REGION_ALL
	mcr	PU_REGION7_DATA(r0)
	mov	r0, #PU_REGION7_BIT
	mcr	PU_DATA_CACHEABLE(r0)
	mcr	PU_BUFFERABLE(r0)
	mov	r0, #PU_REGION7_FULL_ACCESS
	mcr	PU_DATA_ACCESS(r0)
	mov	r0, #0
	mcr	INVALIDATE_CACHE(r0)
	mrc	SCTLR(r0)
	orr	r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
	mcr	SCTLR(r0)
	mov	r0, #0
	mcr	INVALIDATE_CACHE(r0)
	mov	pc, lr
	endfunc	enable_caches_pu740

@ ---------------------------------------------------------------------------
@ build_section_map: write the 1:1 section map below kernel_dest.
@ In: r4 kernel_dest, r1 attribute bits for cacheable sections.
@ Out: r0 table address.  Changes r0-r3, r10, r11, flags.
@ A section is cacheable when it lies in the 256 MiB window starting at the
@ table rounded down to 256 KiB (none when that window wraps past 4 GiB),
@ and so are the section holding this code and the one after it.  When this
@ code lies in the last MiB there is no section after it; that entry is left
@ out rather than written past the table or wrapped round to section 0.
@ ---------------------------------------------------------------------------
	func	build_section_map
	sub	r0, r4, #SECTION_MAP_SIZE
	bic	r0, r0, #(SECTION_MAP_SIZE - 1) & 0xff00
	bic	r0, r0, #(SECTION_MAP_SIZE - 1) & 0x00ff
	mov	r2, r0, lsr #WINDOW_ALIGN_SHIFT
	mov	r2, r2, lsl #WINDOW_ALIGN_SHIFT	@ window start
	add	r3, r2, #WINDOW_SIZE		@ window end, may wrap
	mov	r10, #0				@ section base
1:	orr	r11, r10, #SECTION_FULL_ACCESS
	orr	r11, r11, #SECTION_TYPE
	cmp	r10, r2
	cmphs	r3, r10				@ hi: start <= base < end
	orrhi	r11, r11, r1
	orrls	r11, r11, #SECTION_UNCACHED
	str	r11, [r0, r10, lsr #SECTION_INDEX_SHIFT]
	adds	r10, r10, #SECTION_SIZE
	bcc	1b				@ until the base wraps past 4 GiB
	adr	r2, build_section_map
	mov	r2, r2, lsr #SECTION_SHIFT
	mov	r2, r2, lsl #SECTION_SHIFT	@ base of the running code's section
	orr	r1, r1, #SECTION_FULL_ACCESS
	orr	r1, r1, #SECTION_BUFFERABLE
	orr	r11, r2, r1
	str	r11, [r0, r2, lsr #SECTION_INDEX_SHIFT]
	adds	r2, r2, #SECTION_SIZE
	orrcc	r11, r2, r1
	strcc	r11, [r0, r2, lsr #SECTION_INDEX_SHIFT]
	mov	pc, lr
	endfunc	build_section_map

@ ---------------------------------------------------------------------------
@ mmu_switch_on: last step of the pre-ARMv7 MMU enables.
@ In: r0 SCTLR value, r3 table address.  Changes r0, r1, flags.
@ The SCTLR write, its read-back and the return share one 32-byte group; the
@ return address depends on the value read back, so the return cannot be
@ taken before the write has completed.
@ ---------------------------------------------------------------------------
	func	mmu_switch_on
	orr	r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
	mcr	TTBR0(r3)
	mov	r1, #DACR_ALL_MANAGER
	mcr	DACR(r1)
	b	mmu_switch_group
	.balignl 32, NOP_MOV_WORD
mmu_switch_group:
	mcr	SCTLR(r0)
	mrc	SCTLR(r0)
	sub	pc, lr, r0, lsr #32
	endfunc	mmu_switch_on

@ ---------------------------------------------------------------------------
@ dispatch_cache_op: r12 = slot offset.  Reads MIDR into r3 and continues in
@ the slot of the first matching row.  Keeps r0 and r1 for the clean range.
@ ---------------------------------------------------------------------------
	func	dispatch_cache_op
	mrc	MIDR(r3)
	adr	r10, processor_cache_table
1:	ldmia	r10, {r2, r11}			@ midr_value, midr_mask
	eor	r2, r2, r3
	tst	r2, r11
	addne	r10, r10, #CACHE_ROW_SIZE
	bne	1b
	add	pc, r10, r12
	endfunc	dispatch_cache_op

	.type	processor_cache_table, %object
	.globl	processor_cache_table
	.hidden	processor_cache_table
processor_cache_table:
	cache_row 0x41000000, 0xff00f000, none, none, none
	cache_row 0x41007000, 0xfff8fe00, none, none, none
	cache_row 0x41807200, 0xffffff00, enable_caches_v4, disable_caches_v4, none
	cache_row 0x41007400, 0xff00ff00, enable_caches_pu740, disable_caches_pu740, clean_caches_pu740
	cache_row 0x41009400, 0xff00ff00, enable_caches_pu94x, disable_caches_pu94x, clean_caches_pu94x
	cache_row 0x41069260, 0xff0ffff0, enable_caches_v4, disable_caches_v4, clean_caches_v5tej
	cache_row 0x00007000, 0x0000f000, none, none, none
	cache_row 0x4401a100, 0xffffffe0, enable_caches_v4, disable_caches_v4, clean_caches_v4_reads
	cache_row 0x6901b110, 0xfffffff0, enable_caches_v4, disable_caches_v4, clean_caches_v4_reads
	cache_row 0x56056900, 0xffffff00, enable_caches_v4, disable_caches_v4, clean_caches_v4_reads
	cache_row 0x56158000, 0xfffff000, enable_caches_v4, disable_caches_v4, clean_caches_v5tej
	cache_row 0x56050000, 0xff0f0000, enable_caches_v4, disable_caches_v4, clean_caches_v5tej
	cache_row 0x66015261, 0xff01fff1, enable_caches_fa526, disable_caches_v4, clean_caches_fa526
	cache_row 0x00020000, 0x000f0000, enable_caches_v4, disable_caches_v4, clean_caches_v4_reads
	cache_row 0x00050000, 0x000f0000, enable_caches_v4, disable_caches_v4, clean_caches_v4_reads
	cache_row 0x00060000, 0x000f0000, enable_caches_v4, disable_caches_v4, clean_caches_v5tej
	cache_row 0x0007b000, 0x000ff000, enable_caches_v6, disable_caches_v4, clean_caches_v6
	cache_row 0x000f0000, 0x000f0000, enable_caches_v7, disable_caches_v7, clean_caches_v7
	cache_row 0x00000000, 0x00000000, none, none, none
	.size	processor_cache_table, . - processor_cache_table

@ ---------------------------------------------------------------------------
@ disable_caches: MMU (or protection unit), data cache and write buffer off;
@ the instruction cache enable stays.  The caller has cleaned.
@ Changes r0-r3, r10-r12, lr, flags.
@ ---------------------------------------------------------------------------
	.balignl 32, NOP_MOV_WORD
	func	disable_caches
	mov	r12, #CACHE_SLOT_DISABLE
	b	dispatch_cache_op
	endfunc	disable_caches

	func	disable_caches_v4
	mrc	SCTLR(r0)
	bic	r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
	mcr	SCTLR(r0)
	mov	r0, #0
	mcr	INVALIDATE_ID_CACHES(r0)
	mcr	TLBIALL(r0)
	mov	pc, lr
	endfunc	disable_caches_v4

	.arch	armv7-a
	func	disable_caches_v7
	mrc	SCTLR(r0)
	bic	r0, r0, #(SCTLR_M | SCTLR_C)
	mcr	SCTLR(r0)
	mov	r0, #0
	mcr	TLBIALL(r0)
	mcr	BPIALL(r0)
	cp15_dsb r0
	cp15_isb r0
	mov	pc, lr
	endfunc	disable_caches_v7

	.arch	armv4
	func	disable_caches_pu94x
	mrc	SCTLR(r0)
	bic	r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
	mcr	SCTLR(r0)
	mov	r0, #0
	cp15_dsb r0
	mcr	INVALIDATE_D_CACHE(r0)
	mcr	ICIALLU(r0)
	mov	pc, lr
	endfunc	disable_caches_pu94x

	func	disable_caches_pu740
	mrc	SCTLR(r0)
	bic	r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
	mcr	SCTLR(r0)
	mov	r0, #0
	mcr	INVALIDATE_CACHE(r0)
	mov	pc, lr
	endfunc	disable_caches_pu740

@ ---------------------------------------------------------------------------
@ clean_caches: write [r0, r1) back to memory and invalidate the instruction
@ cache; no data-cache work while r4 bit 0 (caches_deferred) is set.
@ Changes r0-r3, r10-r12, lr, flags; keeps r9.
@ ---------------------------------------------------------------------------
	func	clean_caches
	mov	r12, #CACHE_SLOT_CLEAN
	b	dispatch_cache_op
	endfunc	clean_caches

@ The only clean that works on the range.  An empty range (end at or below
@ the line of start) cleans no line.
	.arch	armv7-a
	func	clean_caches_v7
	enable_cp15_barriers r10
	tst	r4, #CACHES_DEFERRED
	bne	3f
	mrc	ID_MMFR1(r10)
	tst	r10, #ID_MMFR1_L1_HARVARD
	movne	r10, #0
	mcrne	CLEAN_INVALIDATE_D_CACHE(r10)
	bne	3f
	mrc	CTR(r10)
	mov	r10, r10, lsr #CTR_DMINLINE_SHIFT
	and	r10, r10, #CTR_DMINLINE_MASK	@ log2 words
	mov	r11, #4
	mov	r11, r11, lsl r10		@ line size in bytes
	sub	r10, r11, #1
	bic	r0, r0, r10			@ first line
	sub	r1, r1, #1
	bic	r1, r1, r10			@ last line
	cmp	r0, r1
	bhi	3f
2:	mcr	DCCIMVAC(r0)
	cmp	r0, r1
	addne	r0, r0, r11
	bne	2b
3:	mov	r10, #0
	cp15_dsb r10
	mcr	ICIALLU(r10)
	cp15_dsb r10
	cp15_isb r10
	mov	pc, lr
	endfunc	clean_caches_v7

	.arch	armv6
	func	clean_caches_v6
	mov	r10, #0
	tst	r4, #CACHES_DEFERRED
	mcreq	CLEAN_INVALIDATE_D_CACHE(r10)
	mcr	ICIALLU(r10)
	mcreq	CLEAN_INVALIDATE_UNIFIED_CACHE(r10)
	cp15_dsb r10
	mov	pc, lr
	endfunc	clean_caches_v6

	.arch	armv5te
	func	clean_caches_v5tej
	tst	r4, #CACHES_DEFERRED
	movne	pc, lr
1:	mrc	TEST_CLEAN_INVALIDATE_D(APSR_nzcv)
	bne	1b
	mov	r10, #0
	mcr	ICIALLU(r10)
	cp15_dsb r10
	mov	pc, lr
	endfunc	clean_caches_v5tej

	.arch	armv4
	func	clean_caches_fa526
	tst	r4, #CACHES_DEFERRED
	movne	pc, lr
	mov	r10, #0
	mcr	CLEAN_INVALIDATE_D_CACHE(r10)
	mcr	ICIALLU(r10)
	cp15_dsb r10
	mov	pc, lr
	endfunc	clean_caches_fa526

	func	clean_caches_pu94x
	tst	r4, #CACHES_DEFERRED
	movne	pc, lr
	mov	r10, #PU94X_LAST_SEGMENT
1:	orr	r11, r10, #PU94X_LAST_INDEX
2:	mcr	CLEAN_INVALIDATE_D_INDEX(r11)
	subs	r11, r11, #PU94X_INDEX_STEP
	bcs	2b				@ until index 0 is done
	subs	r10, r10, #PU94X_SEGMENT_STEP
	bpl	1b				@ until segment 0 is done
	mov	r10, #0
	mcr	ICIALLU(r10)
	cp15_dsb r10
	mov	pc, lr
	endfunc	clean_caches_pu94x

	func	clean_caches_pu740
	tst	r4, #CACHES_DEFERRED
	movne	pc, lr
	mov	r10, #0
	mcr	INVALIDATE_CACHE(r10)
	mov	pc, lr
	endfunc	clean_caches_pu740

@ Evicts dirty lines by reading twice the data-cache size through the image,
@ from this code onwards.  r3 holds the MIDR the dispatcher read: a processor
@ without a cache type register returns MIDR for the CTR read.
	func	clean_caches_v4_reads
	tst	r4, #CACHES_DEFERRED
	movne	pc, lr
	mov	r10, #V4_READ_SIZE_DEFAULT
	mov	r11, #V4_LINE_DEFAULT
	mrc	CTR(r12)
	teq	r12, r3
	beq	1f
	mov	r10, r12, lsr #CTR_DSIZE_SHIFT
	and	r10, r10, #7
	mov	r11, #1024
	mov	r10, r11, lsl r10		@ read size
	tst	r12, #CTR_DSIZE_HALF
	addne	r10, r10, r10, lsr #1
	mov	r11, r12, lsr #CTR_DLINE_SHIFT
	and	r11, r11, #3
	mov	r12, #8
	mov	r11, r12, lsl r11		@ line size
1:	adr	r12, clean_caches_v4_reads
	bic	r12, r12, #63
2:	evict_load				@ ldr r3, [r12], r11
	subs	r10, r10, r11
	bhi	2b
	mov	r10, #0
	mcr	ICIALLU(r10)
	mcr	INVALIDATE_D_CACHE(r10)
	cp15_dsb r10
	mov	pc, lr
	endfunc	clean_caches_v4_reads

	.global	cache_code_end
	.hidden	cache_code_end
cache_code_end:

	.section .note.GNU-stack, "", %progbits
