@ Bare-metal entry of the decoder benchmark driver: QEMU starts it at its
@ link address in SVC mode with the MMU off.  Clears BSS, takes the stack
@ and runs bench_main, whose result ends QEMU through semihosting.

	.syntax unified
	.arm

	.equ SYS_EXIT_EXTENDED, 0x20
	.equ ADP_STOPPED_APPLICATION_EXIT, 0x20026
	.equ SEMIHOSTING_SVC, 0x123456

	.section .text.entry, "ax"
	.global bench_entry
	.type bench_entry, %function
bench_entry:
	ldr	r0, =__bss_start
	ldr	r1, =__bss_end
	mov	r2, #0
1:	cmp	r0, r1
	strlo	r2, [r0], #4
	blo	1b
	ldr	sp, =__stack_top
	bl	bench_main
	ldr	r2, =ADP_STOPPED_APPLICATION_EXIT
	push	{r0}
	push	{r2}
	mov	r1, sp
	mov	r0, #SYS_EXIT_EXTENDED
	svc	#SEMIHOSTING_SVC
2:	b	2b
	.size bench_entry, . - bench_entry
	.ltorg

	.section .note.GNU-stack, "", %progbits
