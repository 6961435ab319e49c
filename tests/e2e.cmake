# The journeys: the real automation build under Xvfb, driven through WebKitWebDriver, with
# the portal and the update server played on loopback inside private namespaces.
if(TARGET vorlane-automation)
  add_executable(qr_window ${CMAKE_CURRENT_LIST_DIR}/e2e/qr_window.cpp)
  target_link_libraries(qr_window PRIVATE PkgConfig::GTK3 PkgConfig::QRENCODE)
  add_executable(window_pixels ${CMAKE_CURRENT_LIST_DIR}/e2e/window_pixels.cpp)
  target_link_libraries(window_pixels PRIVATE PkgConfig::X11)

  # vorlane_journeys(PREFIX p FILE f TIMEOUT s): one CTest test per journey of the file's
  # suite, p.<journey>, each on an X server and in namespaces of its own, so that journeys
  # run side by side. The list is read from the file; a change to it configures again.
  function(vorlane_journeys)
    cmake_parse_arguments(J "" "PREFIX;FILE;TIMEOUT" "" ${ARGN})
    set(path ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/e2e/${J_FILE})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
    file(STRINGS ${path} suites REGEX "^class [A-Za-z0-9_]+\\(e\\.JourneyCase\\)")
    file(STRINGS ${path} journeys REGEX "^    def test_[a-z0-9_]+\\(self\\)")
    list(GET suites 0 suite)
    string(REGEX REPLACE "^class ([A-Za-z0-9_]+).*" "\\1" suite "${suite}")
    foreach(line IN LISTS journeys)
      string(REGEX REPLACE "^    def (test_[a-z0-9_]+).*" "\\1" journey "${line}")
      # The system python: the test phone needs its websockets package.
      vorlane_x11_test(NAME ${J_PREFIX}.${journey} COMMAND /usr/bin/python3 ${path} ${suite}.${journey}
        TIMEOUT ${J_TIMEOUT})
      set_tests_properties(${J_PREFIX}.${journey} PROPERTIES LABELS "x11;e2e;servers" SKIP_RETURN_CODE 77)
    endforeach()
  endfunction()

  vorlane_journeys(PREFIX e2e_journeys FILE journeys_test.py TIMEOUT 600)
  # The same under a window manager: placement, menus, reloads, the themes' looks.
  vorlane_journeys(PREFIX e2e_desktop_journeys FILE desktop_journeys_test.py TIMEOUT 600)
  # A damaged settings file: told, kept aside on reset, and copying again afterwards.
  vorlane_journeys(PREFIX e2e_settings_recovery FILE settings_recovery_test.py TIMEOUT 600)
  # main when its web process ends or hangs.
  vorlane_journeys(PREFIX e2e_window_recovery FILE window_recovery_test.py TIMEOUT 600)
endif()
