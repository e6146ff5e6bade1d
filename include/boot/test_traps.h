/* The trapping forms of the test builds (KEVRA_TEST).  A unit test runs the
   boot code in user mode under qemu-arm, where some operations do not trap
   and so cannot be seen; the test build assembles those as instructions that
   raise SIGILL, and the tests' trap harness (tests/trap_harness) decodes
   them back.  Plain definitions: included by the .S files and by C++. */
/* The assembler reads this file too: its layout is kept as written. */
/* clang-format off */
#ifndef BOOT_TEST_TRAPS_H
#define BOOT_TEST_TRAPS_H

/* Permanently undefined words whose payload names the operation. */
#define TEST_TRAP_ISB		0xe7fcb0f1	/* udf #0xcb01: the ISB instruction */
#define TEST_TRAP_EVICT_LOAD	0xe7fcb0f2	/* udf #0xcb02: ldr r3, [r12], r11 */
#define TEST_TRAP_READ_CPSR	0xe7fce0f0	/* udf #0xce00 + rd: mrs rd, cpsr */
#define TEST_TRAP_READ_CPSR_RD_SHIFT	0	/* rd in bits 0-3 */

/* CP15 transfers with an opcode 1 that names no register, so that they
   trap where the real form would not; rt goes in bits 12-15. */
#define TEST_TRAP_CP15_RT_SHIFT	12
#define TEST_TRAP_MCR_P15(opc1, crn, crm, opc2) \
	(0xee000f10 | ((opc1) << 21) | ((crn) << 16) | ((opc2) << 5) | (crm))
#define TEST_TRAP_MRC_P15(opc1, crn, crm, opc2) \
	(TEST_TRAP_MCR_P15(opc1, crn, crm, opc2) | (1 << 20))

/* The CP15 barrier operations, which qemu-arm runs without a trap:
   opcode 1 = 1 instead of 0. */
#define TEST_TRAP_CP15_DSB	TEST_TRAP_MCR_P15(1, 7, 10, 4)	/* c7, c10, 4 */
#define TEST_TRAP_CP15_ISB	TEST_TRAP_MCR_P15(1, 7, 5, 4)	/* c7, c5, 4 */

/* The HYP stub's mode and identification reads: opcode 1 = 7; the CPSR
   as a register c15, c15, 7 that does not exist. */
#define TEST_TRAP_HYP_READ_CPSR	TEST_TRAP_MRC_P15(7, 15, 15, 7)
#define TEST_TRAP_HYP_READ_MIDR	TEST_TRAP_MRC_P15(7, 0, 0, 0)	/* c0, c0, 0 */
#define TEST_TRAP_HYP_READ_MPIDR	TEST_TRAP_MRC_P15(7, 0, 0, 5)	/* c0, c0, 5 */

#ifdef __ASSEMBLER__
/* test_trap_cp15 word, rt: the CP15 form word with register rt (written
   r0-r14) in its rt field. */
	.macro	test_trap_cp15 word, rt
	.set	.Ltest_trap_rt_found, 0
	.irp	n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14
	.ifc	\rt, r\n
	.inst	(\word) | (\n << TEST_TRAP_CP15_RT_SHIFT)
	.set	.Ltest_trap_rt_found, 1
	.endif
	.endr
	.if	.Ltest_trap_rt_found == 0
	.error	"test_trap_cp15: the register must be written r0-r14"
	.endif
	.endm
#endif

#endif
