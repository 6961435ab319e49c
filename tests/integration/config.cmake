# Tests of the page bundle, the permission table and the shell's plug-ins.

# A small page build of our own, compiled in the same way as the real one.
file(GLOB_RECURSE fixture_page_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/fixtures/page_build/*)
vorlane_generate_bundle(TARGET vorlane_fixture_bundle DIR ${PROJECT_SOURCE_DIR}/tests/fixtures/page_build
  FUNCTION vorlane_fixture_bundle_tables DEPENDS ${fixture_page_files})
target_link_libraries(bundle_test PRIVATE vorlane_fixture_bundle)
target_link_libraries(app_context_test PRIVATE vorlane_fixture_bundle)

# Plug-in bodies live in the GTK shell library; these tests call none of GTK.
foreach(t plugins_test opener_launch_test)
  target_link_libraries(${t} PRIVATE vorlane_shell vorlane_lib)
endforeach()

# The real page build, once the pages exist.
if(TARGET vorlane_page_bundle)
  add_executable(bundle_roundtrip_test ${CMAKE_CURRENT_LIST_DIR}/bundle_roundtrip_test.cpp)
  target_link_libraries(bundle_roundtrip_test PRIVATE vorlane_page_bundle vorlane_shell_headless GTest::gtest_main)
  target_compile_definitions(bundle_roundtrip_test PRIVATE VORLANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(bundle_roundtrip_test DISCOVERY_TIMEOUT 30 PROPERTIES LABELS unit)
endif()

# The real shell with two windows: per-window permissions, events between windows, the
# process ending with the loop.
if(TARGET vorlane_shell AND TARGET vorlane_page_bundle)
  add_executable(config_windows ${CMAKE_CURRENT_LIST_DIR}/config_windows.cpp)
  target_link_libraries(config_windows PRIVATE vorlane_shell vorlane_lib vorlane_app_context vorlane_page_bundle)
  target_compile_definitions(config_windows PRIVATE VORLANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # In a network namespace of its own: no click or check can reach another machine.
  vorlane_x11_test(NAME config_windows COMMAND unshare --net $<TARGET_FILE:config_windows> TIMEOUT 180)
endif()

if(TARGET vorlane)
  vorlane_x11_test(NAME config_real_app COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/config_app_test.py TIMEOUT 120)
  set_tests_properties(config_real_app PROPERTIES DEPENDS config_windows)
endif()
