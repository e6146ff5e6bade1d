@ The word the build patches with the image's CRC-32, and the filler that
@ makes the probe the size of a small kernel.

	.section .probe_sum, "a"
	.balign 4
	.global probe_expected_sum
	.type probe_expected_sum, %object
probe_expected_sum:
	.word	0
	.size probe_expected_sum, 4

	.section .note.GNU-stack, "", %progbits

	.section .probe_filler, "a"
	.balign 4
	.incbin "filler.bin"
