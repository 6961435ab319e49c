# confirm() in the release shell under Xvfb: the native question and its answer.
if(TARGET vorlane_shell)
  add_executable(shell_confirm_test ${CMAKE_CURRENT_LIST_DIR}/shell_confirm_test.cpp)
  target_link_libraries(shell_confirm_test PRIVATE vorlane_shell GTest::gtest)
  vorlane_x11_test(NAME shell_confirm COMMAND $<TARGET_FILE:shell_confirm_test> TIMEOUT 120)
endif()
