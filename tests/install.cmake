# The install step: executable, menu entry and icons under a temporary prefix.
if(TARGET vorlane)
  add_test(NAME install_to_prefix
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/integration/install_test.py ${CMAKE_BINARY_DIR})
  set_tests_properties(install_to_prefix PROPERTIES LABELS integration TIMEOUT 120)
endif()
