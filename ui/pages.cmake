# Page tests: Vitest for the page logic, then the pages that CMake built, in headless
# chromium: one test per file of tests/pages, so that CTest runs them side by side.
set(VORLANE_UI_DIR ${CMAKE_CURRENT_SOURCE_DIR})

add_test(NAME pages_prepare COMMAND ${VORLANE_UI_DIR}/tests/prepare.sh ${VORLANE_PAGE_BUILD_STAMP})
set_tests_properties(pages_prepare PROPERTIES FIXTURES_SETUP pages LABELS pages TIMEOUT 600
  RESOURCE_LOCK ui_node_modules)

add_test(NAME pages_vitest COMMAND npm run --silent test WORKING_DIRECTORY ${VORLANE_UI_DIR})
set_tests_properties(pages_vitest PROPERTIES FIXTURES_REQUIRED pages LABELS pages TIMEOUT 300)

find_program(VORLANE_NODE node REQUIRED)
file(GLOB VORLANE_PAGE_TESTS CONFIGURE_DEPENDS ${VORLANE_UI_DIR}/tests/pages/*.test.js)
foreach(file IN LISTS VORLANE_PAGE_TESTS)
  get_filename_component(name ${file} NAME_WE)
  add_test(NAME pages_${name} COMMAND ${VORLANE_NODE} --test ${file} WORKING_DIRECTORY ${VORLANE_UI_DIR})
  set_tests_properties(pages_${name} PROPERTIES FIXTURES_REQUIRED pages LABELS pages TIMEOUT 600)
endforeach()
