# bundlegen: the build-time program that turns a page build folder into C++ sources.
include_guard(GLOBAL)
add_executable(bundlegen
  ${CMAKE_CURRENT_LIST_DIR}/bundlegen/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bundlegen/collect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bundlegen/emit_cpp.cpp)
target_include_directories(bundlegen PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(bundlegen PRIVATE fmt::fmt OpenSSL::Crypto PkgConfig::BROTLI)
set_target_properties(bundlegen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

# vorlane_generate_bundle(TARGET lib DIR folder FUNCTION name [DEPENDS files...]):
# a static library whose one generated source defines `shell::bundle::BundleTables name()`
# over every file of `folder`. DEPENDS lists what must trigger regeneration (stamps, files).
function(vorlane_generate_bundle)
  cmake_parse_arguments(B "" "TARGET;DIR;FUNCTION" "DEPENDS" ${ARGN})
  set(out ${CMAKE_BINARY_DIR}/generated/${B_TARGET}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
    COMMAND bundlegen ${B_DIR} ${out} ${B_FUNCTION}
    DEPENDS bundlegen ${B_DEPENDS}
    COMMENT "Generating the page bundle ${B_TARGET} from ${B_DIR}"
    VERBATIM)
  add_library(${B_TARGET} STATIC ${out})
  target_link_libraries(${B_TARGET} PUBLIC vorlane_shell_headless)
endfunction()
