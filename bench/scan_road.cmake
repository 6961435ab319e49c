# The scan road through the real shell (needs an X server; see README.md).
if(TARGET vorlane_shell)
  add_executable(scan_road ${CMAKE_CURRENT_LIST_DIR}/scan_road.cpp)
  target_link_libraries(scan_road PRIVATE vorlane_lib vorlane_shell PkgConfig::X11 PNG::PNG JPEG::JPEG PkgConfig::QRENCODE
    PkgConfig::SODIUM)
endif()
