# The desktop fetch end to end: vorlane-call against the loopback HTTPS portal.
add_test(NAME http_fetch_invoice_cli
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/fetch_invoice_cli_test.py $<TARGET_FILE:vorlane-call> ${PROJECT_SOURCE_DIR})
set_tests_properties(http_fetch_invoice_cli PROPERTIES LABELS "integration;servers" TIMEOUT 120)

# vorlane-call shows the refused hop as final on the desktop fetch and on a phone's link.
find_program(VORLANE_SYSTEM_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
add_test(NAME http_refused_hop_cli
  COMMAND ${VORLANE_SYSTEM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/refused_hop_cli_test.py $<TARGET_FILE:vorlane-call> ${PROJECT_SOURCE_DIR})
set_tests_properties(http_refused_hop_cli PROPERTIES LABELS "integration;servers" RESOURCE_LOCK port7878 TIMEOUT 120)
