# GoogleTest's headers take about a third of the compile time of a test source. They are parsed
# once per tree into a precompiled header, and every target that links GoogleTest reuses it.
# The targets are found once every directory has been read, so a new test needs nothing here.
# A reused header needs the flags it was made with: the targets add definitions and include
# directories only, which GCC accepts. Clang refuses a header built with other definitions, so
# the fuzzer tree (clang) parses the headers as before.
include(${CMAKE_CURRENT_LIST_DIR}/all_targets.cmake)

function(korax_test_pch_apply)
  korax_all_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(t STREQUAL "korax_gtest_pch" OR NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    korax_links_gtest(${t} gtest)
    if(gtest)
      target_precompile_headers(${t} REUSE_FROM korax_gtest_pch)
    endif()
  endforeach()
endfunction()

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_library(korax_gtest_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/test_pch.cpp)
  target_link_libraries(korax_gtest_pch PRIVATE GTest::gtest)
  target_precompile_headers(korax_gtest_pch PRIVATE <gtest/gtest.h>)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL korax_test_pch_apply)
endif()
