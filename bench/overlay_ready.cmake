# The overlay-ready benchmark runs the real pages in the shell, so it needs the bundle.
if(TARGET vorlane_shell AND TARGET vorlane_page_bundle)
  add_executable(overlay_ready_bench ${CMAKE_CURRENT_LIST_DIR}/overlay_ready.cpp)
  target_link_libraries(overlay_ready_bench PRIVATE vorlane_lib vorlane_shell vorlane_app_context vorlane_page_bundle
    PkgConfig::X11)
endif()
