# The bridge's message reader against plain nlohmann (needs the shell library).
if(TARGET vorlane_shell)
  add_executable(bridge_read ${CMAKE_CURRENT_LIST_DIR}/bridge_read.cpp)
  target_link_libraries(bridge_read PRIVATE vorlane_shell benchmark::benchmark)
endif()
