# Prints the stored image size.
file(SIZE ${BIN} size)
math(EXPR hex "${size}" OUTPUT_FORMAT HEXADECIMAL)
message(STATUS "korax_bios.bin: ${size} bytes (${hex})")
