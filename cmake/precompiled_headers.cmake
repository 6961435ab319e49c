# Precompiled headers: most of our units spend their time parsing the standard library, fmt,
# nlohmann json and Asio again. Included last from the top-level CMakeLists.txt, so every
# target exists; targets are named, and one that is gone is skipped.
option(VORLANE_PCH "Precompile the third-party headers most units include" ON)
if(NOT VORLANE_PCH OR VORLANE_FUZZ)
  return()
endif()

set(VORLANE_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstdlib> <cstring> <filesystem>
  <fstream> <functional> <future> <map> <memory> <mutex> <optional> <set> <span> <string>
  <string_view> <thread> <utility> <vector>
  <fmt/format.h> <nlohmann/json.hpp>
  <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp> <boost/asio/io_context.hpp>
  <boost/asio/post.hpp> <boost/asio/steady_timer.hpp> <boost/asio/use_awaitable.hpp>)

# vorlane_pch_warnings(target): GCC 12 reports false -Warray-bounds and -Wstringop-overflow/overread
# inside std::string's inlined copies once these headers come precompiled.
function(vorlane_pch_warnings target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
  endif()
endfunction()

# The GTK-free libraries over core share one header, built by a target of its own with the
# flags core hands on. Core itself keeps spdlog's definitions private, which the header would
# not match; its few units go without.
if(TARGET vorlane_core)
  set(pch_source ${CMAKE_BINARY_DIR}/vorlane_pch.cpp)
  file(CONFIGURE OUTPUT ${pch_source} CONTENT "// A precompiled header is built with this unit.\n")
  add_library(vorlane_lib_pch OBJECT ${pch_source})
  target_link_libraries(vorlane_lib_pch PRIVATE vorlane_core)
  target_precompile_headers(vorlane_lib_pch PRIVATE ${VORLANE_PCH_HEADERS})
  vorlane_pch_warnings(vorlane_lib_pch)
  foreach(t vorlane_platform vorlane_shell_headless vorlane_lib vorlane_app_context)
    if(TARGET ${t})
      target_precompile_headers(${t} REUSE_FROM vorlane_lib_pch)
      vorlane_pch_warnings(${t})
    endif()
  endforeach()
endif()
# The shell's header is built with its shared units; both flavours of the library (the
# automation one has one definition more, which no precompiled header reads) reuse it.
if(TARGET vorlane_shell_common)
  target_precompile_headers(vorlane_shell_common PRIVATE ${VORLANE_PCH_HEADERS})
  vorlane_pch_warnings(vorlane_shell_common)
  foreach(t vorlane_shell vorlane_shell_automation)
    if(TARGET ${t})
      target_precompile_headers(${t} REUSE_FROM vorlane_shell_common)
      vorlane_pch_warnings(${t})
    endif()
  endforeach()
endif()

# The test programs: one header for all of them, built once by a target of its own. Programs
# that link GTK get -pthread, which changes the predefined macros: they share a second one.
get_property(vorlane_test_targets DIRECTORY ${PROJECT_SOURCE_DIR}/tests PROPERTY BUILDSYSTEM_TARGETS)
if(NOT vorlane_test_targets OR NOT TARGET vorlane_lib_pch OR NOT TARGET vorlane_shell_headless)
  return()
endif()
foreach(flavour plain gtk)
  set(donor vorlane_test_pch_${flavour})
  if(flavour STREQUAL "gtk")
    if(NOT TARGET vorlane_shell)
      continue()
    endif()
    set(extra vorlane_shell)
  else()
    set(extra "")
  endif()
  add_library(${donor} OBJECT ${pch_source})
  target_link_libraries(${donor} PRIVATE vorlane_lib vorlane_shell_headless ${extra}
    GTest::gtest GTest::gmock)
  target_precompile_headers(${donor} PRIVATE ${VORLANE_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
  vorlane_pch_warnings(${donor})
endforeach()

foreach(t IN LISTS vorlane_test_targets)
  get_target_property(type ${t} TYPE)
  get_target_property(libs ${t} LINK_LIBRARIES)
  if(NOT type STREQUAL "EXECUTABLE" OR NOT libs)
    continue()
  endif()
  # Only programs over GoogleTest; the header carries its macros.
  if(NOT "GTest::gtest_main" IN_LIST libs AND NOT "GTest::gtest" IN_LIST libs)
    continue()
  endif()
  set(donor vorlane_test_pch_plain)
  foreach(gtk_lib vorlane_shell vorlane_shell_automation PkgConfig::GTK3 PkgConfig::WEBKIT)
    if(gtk_lib IN_LIST libs)
      set(donor vorlane_test_pch_gtk)
    endif()
  endforeach()
  if(TARGET ${donor})
    target_precompile_headers(${t} REUSE_FROM ${donor})
    vorlane_pch_warnings(${t})
  endif()
endforeach()
