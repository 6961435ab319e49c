# The updater's page commands live in the GTK shell library; the test calls none of GTK.
if(TARGET vorlane_shell)
  target_link_libraries(updater_plugin_test PRIVATE vorlane_shell vorlane_lib)
endif()
