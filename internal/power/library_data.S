# The gear power library, carried inside the engine and read by library.cpp.
# A zero byte follows that is not part of it.
	.section .rodata.tovanel_power,"a",@progbits
	.balign 16
	.globl tovanel_power_library
tovanel_power_library:
	.incbin "internal/power/library.json"
	.globl tovanel_power_library_end
tovanel_power_library_end:
	.byte 0
	.section .note.GNU-stack,"",@progbits
