# The desktop fetch end to end: vorlane-call against the loopback HTTPS portal.
add_test(NAME http_fetch_invoice_cli
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/fetch_invoice_cli_test.py $<TARGET_FILE:vorlane-call> ${PROJECT_SOURCE_DIR})
set_tests_properties(http_fetch_invoice_cli PROPERTIES LABELS "integration;servers" TIMEOUT 120)

# vorlane-call shows the refused hop as final on the desktop fetch and on a phone's link.
find_program(VORLANE_SYSTEM_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
add_test(NAME http_refused_hop_cli
  COMMAND ${VORLANE_SYSTEM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/refused_hop_cli_test.py $<TARGET_FILE:vorlane-call> ${PROJECT_SOURCE_DIR})
set_tests_properties(http_refused_hop_cli PROPERTIES LABELS "integration;servers" RESOURCE_LOCK port7878 TIMEOUT 120)

# Fetches while a name lookup hangs: a private namespace whose name server never answers.
add_executable(hanging_lookup_test ${CMAKE_CURRENT_LIST_DIR}/hanging_lookup_test.cpp)
target_link_libraries(hanging_lookup_test PRIVATE vorlane_lib GTest::gtest_main)
target_compile_definitions(hanging_lookup_test PRIVATE VORLANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_test(NAME http_hanging_lookup
  COMMAND ${PROJECT_SOURCE_DIR}/tests/support/in-hanging-resolver $<TARGET_FILE:hanging_lookup_test>)
set_tests_properties(http_hanging_lookup PROPERTIES LABELS "integration;servers" TIMEOUT 180)
