# The screen-capture tests that need an X server: the monitor source under the private Xvfb.
vorlane_x11_test(NAME capture_x11 COMMAND $<TARGET_FILE:capture_test> TIMEOUT 60)

# The road of one scan through the real shell, with pages of its own.
if(TARGET vorlane_shell)
  add_executable(screen_road ${CMAKE_CURRENT_LIST_DIR}/screen_road.cpp)
  target_link_libraries(screen_road PRIVATE vorlane_lib vorlane_shell PkgConfig::X11 JPEG::JPEG PkgConfig::QRENCODE)
  vorlane_x11_test(NAME screen_road COMMAND $<TARGET_FILE:screen_road> TIMEOUT 300)
endif()
