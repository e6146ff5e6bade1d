@ Stand-in for the first steps of a boot image entered in user mode: asks
@ the debug monitor for SVC mode (semihosting operation 0x17), checks what
@ the loader's answer kept, then continues into the probe kernel placed
@ 0x1000 bytes behind it.  A broken answer shows as a non-zero r0 at the
@ probe: bit 0 r0 not 0, 1 sp lost, 2 lr lost, 3 r7 lost, 4 not in SVC mode.

	.syntax unified
	.arm
	.equ TEST_SP, 0x12345670
	.equ TEST_LR, 0x0badf00d
	.equ TEST_R7, 0x5a
	.equ PROBE_OFFSET, 0x1000

	.text
	.global stub_start
stub_start:
	mov	r4, r0
	mov	r5, r1
	mov	r6, r2
	ldr	sp, =TEST_SP
	ldr	lr, =TEST_LR
	mov	r7, #TEST_R7
	mov	r0, #0x17
	svc	0x123456
	mov	r8, #0
	cmp	r0, #0
	orrne	r8, r8, #1
	ldr	r9, =TEST_SP
	cmp	sp, r9
	orrne	r8, r8, #2
	ldr	r9, =TEST_LR
	cmp	lr, r9
	orrne	r8, r8, #4
	cmp	r7, #TEST_R7
	orrne	r8, r8, #8
	mrs	r9, cpsr
	and	r9, r9, #0x1f
	cmp	r9, #0x13
	orrne	r8, r8, #16
	orr	r0, r4, r8
	mov	r1, r5
	mov	r2, r6
	adr	r9, stub_start
	add	r9, r9, #PROBE_OFFSET
	mov	pc, r9
	.ltorg

	.section .note.GNU-stack, "", %progbits
