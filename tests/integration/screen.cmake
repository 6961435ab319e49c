# The screen-capture tests that need an X server: the monitor source under the private Xvfb.
vorlane_x11_test(NAME capture_x11 COMMAND $<TARGET_FILE:capture_test> TIMEOUT 60)

# One scan through the real shell, with pages of its own.
if(TARGET vorlane_shell)
  add_executable(screen_scan ${CMAKE_CURRENT_LIST_DIR}/screen_scan.cpp)
  target_link_libraries(screen_scan PRIVATE vorlane_lib vorlane_shell PkgConfig::X11 JPEG::JPEG PkgConfig::QRENCODE)
  vorlane_x11_test(NAME screen_scan COMMAND $<TARGET_FILE:screen_scan> TIMEOUT 300)
endif()
