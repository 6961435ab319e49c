# The timing of one scan through the real shell (needs an X server; see README.md).
if(TARGET vorlane_shell)
  add_executable(scan_timing ${CMAKE_CURRENT_LIST_DIR}/scan_timing.cpp)
  target_link_libraries(scan_timing PRIVATE vorlane_lib vorlane_shell PkgConfig::X11 PNG::PNG JPEG::JPEG PkgConfig::QRENCODE
    PkgConfig::SODIUM)
endif()
