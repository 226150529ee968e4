# Prints the stored image size and fails the build when the image reaches LIMIT: the resident
# copy at 0x1f0000 must end below the environment record at 0x1fdf00, in the same sector.
file(SIZE ${BIN} size)
math(EXPR hex "${size}" OUTPUT_FORMAT HEXADECIMAL)
math(EXPR margin "${LIMIT} - ${size}")
math(EXPR limit_hex "${LIMIT}" OUTPUT_FORMAT HEXADECIMAL)
if(margin LESS 0)
  message(FATAL_ERROR "korax_bios.bin: ${size} bytes (${hex}) reaches past ${limit_hex} "
                      "by ${margin} bytes: the resident copy would overlap the environment record")
endif()
message(STATUS "korax_bios.bin: ${size} bytes (${hex}), ${margin} bytes below ${limit_hex}")
