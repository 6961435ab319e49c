# clang-tidy over our own sources (checks in .clang-tidy), from this build's compile commands.
# It parses every translation unit again and takes minutes; the time-out only guards a hang.
add_test(NAME clang_tidy COMMAND ${PROJECT_SOURCE_DIR}/scripts/run-clang-tidy ${CMAKE_BINARY_DIR})
# The longest test: a high cost makes CTest start it first instead of after everything else.
set_tests_properties(clang_tidy PROPERTIES LABELS lint TIMEOUT 3600 PROCESSORS 2 COST 10000)
