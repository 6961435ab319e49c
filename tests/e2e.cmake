# The journeys: the real automation build under Xvfb, driven through WebKitWebDriver, with
# the portal and the update server played on loopback inside private namespaces.
if(TARGET vorlane-automation)
  add_executable(qr_window ${CMAKE_CURRENT_LIST_DIR}/e2e/qr_window.cpp)
  target_link_libraries(qr_window PRIVATE PkgConfig::GTK3 PkgConfig::QRENCODE)

  # The system python: the test phone needs its websockets package.
  vorlane_x11_test(NAME e2e_journeys COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/e2e/journeys_test.py
    TIMEOUT 900)
  set_tests_properties(e2e_journeys PROPERTIES LABELS "x11;e2e;servers" SKIP_RETURN_CODE 77)

  # The same under a window manager: placement, menus, reloads, the themes' looks.
  vorlane_x11_test(NAME e2e_desktop_journeys
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/e2e/desktop_journeys_test.py TIMEOUT 900)
  set_tests_properties(e2e_desktop_journeys PROPERTIES LABELS "x11;e2e;servers" SKIP_RETURN_CODE 77)
endif()
