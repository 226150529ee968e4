# Installation and the Debian package. The layout is fixed: programs in PREFIX/bin, the board
# images in PREFIX/share/korax, where an installed korax-emu looks for its default image
# (../share/korax beside its own directory), and the manual page in PREFIX/share/man/man1.
# Other programs install with install(TARGETS name) in their own directory, which puts them in
# bin as well.

# The manual page: a plain-text source with the options taken from korax-emu --help.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(KORAX_MAN_SOURCE ${CMAKE_SOURCE_DIR}/emu/man/korax-emu.txt)
set(KORAX_MAN_PAGE ${CMAKE_BINARY_DIR}/emu/korax-emu.1.gz)
add_custom_command(OUTPUT ${KORAX_MAN_PAGE}
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/emu/man/text2man.py ${KORAX_MAN_SOURCE}
          $<TARGET_FILE:korax-emu> korax-emu 1 ${PROJECT_VERSION} ${KORAX_MAN_PAGE}
  DEPENDS ${KORAX_MAN_SOURCE} ${CMAKE_SOURCE_DIR}/emu/man/text2man.py korax-emu
  COMMENT "Manual page korax-emu.1"
  VERBATIM)
add_custom_target(korax_man ALL DEPENDS ${KORAX_MAN_PAGE})

install(TARGETS korax-emu RUNTIME DESTINATION bin)
install(FILES ${KORAX_MAN_PAGE} DESTINATION share/man/man1)
set(KORAX_SHARE_FILES "")
if(KORAX_BUILD_TARGET)
  # With the example application for the board, the one to start from.
  set(KORAX_SHARE_FILES ${KORAX_BIOS_BIN} ${KORAX_TARGET_DIR}/firmware/korax_bios.elf
                        ${KORAX_BOOT_BIN} ${KORAX_EXAMPLE_BIN}
                        ${KORAX_TARGET_DIR}/examples/ticker/korax_example.elf)
  install(FILES ${KORAX_SHARE_FILES} DESTINATION share/korax)
  # The example scenarios with the files they send, ready for korax-emu --scenario.
  install(FILES ${CMAKE_SOURCE_DIR}/examples/scenarios/boot.yaml
                ${CMAKE_SOURCE_DIR}/examples/scenarios/appprog.yaml
                ${CMAKE_SOURCE_DIR}/examples/scenarios/comload.yaml
                ${CMAKE_SOURCE_DIR}/examples/scenarios/pattern.bin ${KORAX_EXAMPLE_BIN}
          DESTINATION share/korax/scenarios)
endif()

# cpack -G DEB in the host tree: korax_VERSION_ARCH.deb, installing under /usr, its runtime
# dependencies (Unicorn, libslirp, ...) found by dpkg-shlibdeps from the installed programs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korax)
set(CPACK_PACKAGE_VENDOR "KORAX")
set(CPACK_PACKAGE_CONTACT "KORAX developers <korax@localhost>")
# The package's copyright note, where Debian keeps it (an installation by hand gets it too).
set(KORAX_COPYRIGHT ${CMAKE_SOURCE_DIR}/cmake/copyright)
install(FILES ${KORAX_COPYRIGHT} DESTINATION share/doc/${CPACK_PACKAGE_NAME})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "KORAX board emulator and boot monitor images")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}
korax-emu runs the KORAX development board (S3C44B0X, ARM7TDMI) with its boot monitor, so that
board software can be developed and tested without the board. The package holds the emulator,
the monitor image (with its symbols for a debugger), the ROM vector stub and an example
application for the board.")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)

add_subdirectory(tests/install)
