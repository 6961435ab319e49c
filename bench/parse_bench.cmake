# The parse benchmark reads its page from the test fixtures.
target_compile_definitions(parse_bench PRIVATE VORLANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
# Its baseline is a bare gumbo parse.
target_link_libraries(parse_bench PRIVATE PkgConfig::GUMBO)
