# The sanitizer tree compiles at -O0 (CMakePresets.json), except the code the tests spend their
# time in: the monitor, the simulated board, its binding and the emulator run optimised (-O1),
# which under ASan runs them several times faster, with the same checks. The test sources
# themselves, heavy on GoogleTest's templates, stay at -O0, where they compile half again as
# fast. The scenario runner stays too: with its regular expressions GCC's -O1 warns inside
# the standard library.
include(${CMAKE_CURRENT_LIST_DIR}/all_targets.cmake)

function(korax_sanitizer_opt_apply)
  korax_all_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    get_target_property(dir ${t} SOURCE_DIR)
    file(RELATIVE_PATH dir ${CMAKE_SOURCE_DIR} ${dir})
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY)$" OR dir MATCHES "^emu/runner"
       OR NOT dir MATCHES "^(firmware|sim|hostbind|hostlib|emu)(/|$)")
      continue()
    endif()
    korax_links_gtest(${t} gtest)
    if(NOT gtest)
      target_compile_options(${t} PRIVATE -O1)
    endif()
  endforeach()
endfunction()

if(KORAX_SANITIZE)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL korax_sanitizer_opt_apply)
endif()
