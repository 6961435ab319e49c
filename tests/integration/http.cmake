# The desktop fetch end to end: vorlane-call against the loopback HTTPS portal.
add_test(NAME http_fetch_invoice_cli
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/fetch_invoice_cli_test.py $<TARGET_FILE:vorlane-call> ${PROJECT_SOURCE_DIR})
set_tests_properties(http_fetch_invoice_cli PROPERTIES LABELS integration TIMEOUT 120)
