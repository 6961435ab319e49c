# Page tests: Vitest for the page logic, then the built pages in headless chromium.
set(VORLANE_UI_DIR ${CMAKE_CURRENT_SOURCE_DIR})

add_test(NAME pages_prepare COMMAND ${VORLANE_UI_DIR}/tests/prepare.sh)
set_tests_properties(pages_prepare PROPERTIES FIXTURES_SETUP pages LABELS pages TIMEOUT 600
  RESOURCE_LOCK ui_node_modules)

add_test(NAME pages_vitest COMMAND npm run --silent test WORKING_DIRECTORY ${VORLANE_UI_DIR})
set_tests_properties(pages_vitest PROPERTIES FIXTURES_REQUIRED pages LABELS pages TIMEOUT 300)

add_test(NAME pages_browser COMMAND npm run --silent test:pages WORKING_DIRECTORY ${VORLANE_UI_DIR})
set_tests_properties(pages_browser PROPERTIES FIXTURES_REQUIRED pages LABELS pages TIMEOUT 900)
