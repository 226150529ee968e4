# Board build: korax_bios.elf/.bin linked at 0x0c7c0000, the object Main.o, and boot.bin.
set(FW_TARGET_FLAGS -Os -g -Wall -Wextra -Werror -ffunction-sections -fdata-sections
    -fno-delete-null-pointer-checks --param=min-pagesize=0)

list(REMOVE_ITEM FW_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/Src/Main.cpp)

# Src/Main as its own object: linked into the image and delivered as Main.o.
add_library(korax_main_obj OBJECT Src/Main.cpp)
target_include_directories(korax_main_obj PRIVATE ${FW_INCLUDES})
target_compile_options(korax_main_obj PRIVATE ${FW_TARGET_FLAGS})

# The stored image (read-only part plus initialised data) must end at or below this offset.
set(KORAX_BIOS_LIMIT 0xDF00)

set(KORAX_LINKER_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/korax_bios.ld)
add_executable(korax_bios.elf Src/44binit.S ${FW_SOURCES} $<TARGET_OBJECTS:korax_main_obj>)
target_include_directories(korax_bios.elf PRIVATE ${FW_INCLUDES})
target_compile_options(korax_bios.elf PRIVATE ${FW_TARGET_FLAGS})
target_link_options(korax_bios.elf PRIVATE -T${KORAX_LINKER_SCRIPT} -Wl,--gc-sections
    -Wl,-Map=${CMAKE_CURRENT_BINARY_DIR}/korax_bios.map)
set_target_properties(korax_bios.elf PROPERTIES LINK_DEPENDS ${KORAX_LINKER_SCRIPT})

add_custom_command(TARGET korax_bios.elf POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:korax_bios.elf>
          ${CMAKE_CURRENT_BINARY_DIR}/korax_bios.bin
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_OBJECTS:korax_main_obj>
          ${CMAKE_CURRENT_BINARY_DIR}/Main.o
  COMMAND ${CMAKE_SIZE} $<TARGET_FILE:korax_bios.elf>
  COMMAND ${CMAKE_COMMAND} -DBIN=${CMAKE_CURRENT_BINARY_DIR}/korax_bios.bin
          -DLIMIT=${KORAX_BIOS_LIMIT} -P ${CMAKE_CURRENT_SOURCE_DIR}/report_size.cmake
  BYPRODUCTS ${CMAKE_CURRENT_BINARY_DIR}/korax_bios.bin ${CMAKE_CURRENT_BINARY_DIR}/Main.o
  COMMAND_EXPAND_LISTS
  VERBATIM)

# The ROM vector redirect: 60 bytes linked at 0.
set(KORAX_BOOT_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/Vector/boot.ld)
add_executable(boot.elf Vector/boot.S)
target_link_options(boot.elf PRIVATE -nostdlib -T${KORAX_BOOT_SCRIPT})
set_target_properties(boot.elf PROPERTIES LINK_DEPENDS ${KORAX_BOOT_SCRIPT})
add_custom_command(TARGET boot.elf POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:boot.elf> ${CMAKE_CURRENT_BINARY_DIR}/boot.bin
  BYPRODUCTS ${CMAKE_CURRENT_BINARY_DIR}/boot.bin
  VERBATIM)
