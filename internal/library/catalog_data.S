# The talent library's two catalogue documents, carried inside the engine
# and read by catalog.cpp. Each is followed by a zero byte that is not part
# of it.
	.section .rodata.tovanel_library,"a",@progbits
	.balign 16
	.globl tovanel_library_catalog
tovanel_library_catalog:
	.incbin "internal/library/catalog.yaml"
	.globl tovanel_library_catalog_end
tovanel_library_catalog_end:
	.byte 0
	.balign 16
	.globl tovanel_library_imported
tovanel_library_imported:
	.incbin "internal/library/imported.yaml"
	.globl tovanel_library_imported_end
tovanel_library_imported_end:
	.byte 0
	.section .note.GNU-stack,"",@progbits
