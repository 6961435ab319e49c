# The capability files of ui/capabilities compiled in as text: the library
# vorlane_capabilities defines vorlane::capability_files(). Read at configure time; editing a
# file re-runs the configuration.
file(GLOB capability_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/ui/capabilities/*.json)
list(SORT capability_files)
set(capability_source "// Generated from ui/capabilities at configure time; do not edit.\n#include \"app/startup/capability_files.h\"\n\nnamespace vorlane {\n\nstd::span<const CapabilityFile> capability_files() {\n  static const CapabilityFile files[] = {\n")
foreach(f IN LISTS capability_files)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${f})
  get_filename_component(name ${f} NAME)
  file(READ ${f} text)
  string(APPEND capability_source "      {\"${name}\", R\"capability(${text})capability\"},\n")
endforeach()
string(APPEND capability_source "  };\n  return files;\n}\n\n}  // namespace vorlane\n")
# Written through a copy so that an unchanged text recompiles nothing.
file(WRITE ${CMAKE_BINARY_DIR}/generated/capability_files.cpp.new "${capability_source}")
configure_file(${CMAKE_BINARY_DIR}/generated/capability_files.cpp.new
  ${CMAKE_BINARY_DIR}/generated/capability_files.cpp COPYONLY)
add_library(vorlane_capabilities STATIC ${CMAKE_BINARY_DIR}/generated/capability_files.cpp)
target_include_directories(vorlane_capabilities PRIVATE ${PROJECT_SOURCE_DIR})
