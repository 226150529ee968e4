# korax_all_targets(DIR OUT): the build targets of DIR and of every directory below it.
function(korax_all_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    korax_all_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# korax_links_gtest(TARGET OUT): whether TARGET links GoogleTest, itself or through the test
# support libraries.
function(korax_links_gtest target out)
  get_target_property(libs ${target} LINK_LIBRARIES)
  if(libs MATCHES "GTest::|korax_test_support|korax_system_support")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()
