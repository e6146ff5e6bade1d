@ First bytes of the kernel whose boot the benchmark counts: the boot core
@ enters it with caches and MMU off; it reads the generic timer's virtual
@ count (under -icount shift=0 a tick is 16 instructions since reset),
@ prints it in hex over semihosting and ends QEMU.  Position-independent:
@ it runs wherever the image unpacked it.

	.syntax unified
	.arm
	.arch armv7-a

	.equ SYS_WRITE0, 0x04
	.equ SYS_EXIT_EXTENDED, 0x20
	.equ ADP_STOPPED_APPLICATION_EXIT, 0x20026
	.equ SEMIHOSTING_SVC, 0x123456
	.equ HEX_DIGITS, 16

	.text
	.global kernel_head
kernel_head:
	isb
	mrrc	p15, 1, r4, r5, c14	@ CNTVCT: r4 low word, r5 high word
	adr	r6, digits_end
	mov	r7, #HEX_DIGITS
1:	and	r0, r4, #0xf
	cmp	r0, #10
	addlo	r0, r0, #'0'
	addhs	r0, r0, #'a' - 10
	strb	r0, [r6, #-1]!
	lsr	r4, r4, #4
	orr	r4, r4, r5, lsl #28
	lsr	r5, r5, #4
	subs	r7, r7, #1
	bne	1b
	adr	r1, line
	mov	r0, #SYS_WRITE0
	svc	#SEMIHOSTING_SVC
	adr	r2, exit_args
	mov	r1, r2
	mov	r0, #SYS_EXIT_EXTENDED
	svc	#SEMIHOSTING_SVC
2:	b	2b

	.align 2
exit_args:
	.word	ADP_STOPPED_APPLICATION_EXIT, 0
line:
	.ascii	"kernel-entry-ticks=0x"
digits:
	.space	HEX_DIGITS
digits_end:
	.asciz	"\n"
	.align 2

	.section .note.GNU-stack, "", %progbits
