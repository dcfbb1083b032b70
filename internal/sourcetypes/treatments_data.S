# The shipped treatments file, carried inside the engine and read by
# types.cpp. It is followed by a zero byte that is not part of it.
	.section .rodata.tovanel_sourcetypes,"a",@progbits
	.balign 16
	.globl kTovanelTreatments
kTovanelTreatments:
	.incbin "internal/sourcetypes/treatments.yaml"
	.globl kTovanelTreatmentsEnd
kTovanelTreatmentsEnd:
	.byte 0
	.section .note.GNU-stack,"",@progbits
