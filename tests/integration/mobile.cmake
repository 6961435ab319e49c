# The mobile link through vorlane-call: a phone played by Python (websockets or raw frames),
# the portal by the loopback test server. Both bind the real port 7878.
find_program(VORLANE_SYSTEM_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
foreach(name mobile_end_to_end mobile_faults)
  add_test(NAME ${name} COMMAND ${VORLANE_SYSTEM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/${name}_test.py)
  set_tests_properties(${name} PROPERTIES LABELS "integration;servers" RESOURCE_LOCK port7878 TIMEOUT 180
    ENVIRONMENT "VORLANE_SOURCE_DIR=${PROJECT_SOURCE_DIR};VORLANE_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endforeach()
# The same in network namespaces that each test makes for itself (root): port 7878 there is
# the test's own, and a phone may sit at an address of a LAN of its own.
foreach(name mobile_vanished_phone mobile_busy_phone)
  add_test(NAME ${name} COMMAND ${VORLANE_SYSTEM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/${name}_test.py)
  set_tests_properties(${name} PROPERTIES LABELS "integration;servers" TIMEOUT 180
    ENVIRONMENT "VORLANE_SOURCE_DIR=${PROJECT_SOURCE_DIR};VORLANE_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endforeach()
