# The shell's tests: pure bridge functions headless, the real executables under Xvfb.
if(TARGET vorlane_shell)
  list(TRANSFORM VORLANE_SHELL_GTK_TESTS PREPEND ${CMAKE_CURRENT_LIST_DIR}/../unit/shell/ OUTPUT_VARIABLE sources)
  list(TRANSFORM sources APPEND .cpp)
  add_executable(shell_unit_test ${sources})
  # The bridge tests also hand parsed messages to the application's dispatcher.
  target_link_libraries(shell_unit_test PRIVATE vorlane_shell vorlane_lib GTest::gtest_main)
  gtest_discover_tests(shell_unit_test DISCOVERY_TIMEOUT 30 TEST_PREFIX shell.
    PROPERTIES LABELS unit ENVIRONMENT "DISPLAY=;WAYLAND_DISPLAY=")

  add_executable(shell_wm_close ${CMAKE_CURRENT_LIST_DIR}/shell_wm_close.cpp)
  target_link_libraries(shell_wm_close PRIVATE PkgConfig::X11)

  add_executable(shell_windows_test ${CMAKE_CURRENT_LIST_DIR}/shell_windows_test.cpp)
  target_link_libraries(shell_windows_test PRIVATE vorlane_shell GTest::gtest)
  vorlane_x11_test(NAME shell_windows COMMAND $<TARGET_FILE:shell_windows_test> TIMEOUT 120)

  vorlane_x11_test(NAME shell_start_and_close
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/shell_start_test.py TIMEOUT 120)
  if(TARGET vorlane-automation)
    vorlane_x11_test(NAME shell_bridge
      COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/shell_bridge_test.py TIMEOUT 240)
    set_tests_properties(shell_bridge PROPERTIES LABELS "x11;servers")
  endif()
endif()
