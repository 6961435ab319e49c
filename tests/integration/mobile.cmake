# The mobile link end to end: a phone played by Python websockets, the portal by the
# loopback test server, the desktop by vorlane-call. It binds the real port 7878.
find_program(VORLANE_SYSTEM_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
add_test(NAME mobile_end_to_end COMMAND ${VORLANE_SYSTEM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/mobile_end_to_end_test.py)
set_tests_properties(mobile_end_to_end PROPERTIES LABELS integration RESOURCE_LOCK port7878 TIMEOUT 120
  ENVIRONMENT "VORLANE_SOURCE_DIR=${PROJECT_SOURCE_DIR};VORLANE_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
