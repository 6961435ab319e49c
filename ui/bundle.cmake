# The page pipeline: npm ci (only when the lock file changed), the page build into ui/build
# (whenever a page source changed), then bundlegen into the library vorlane_page_bundle.
include(${PROJECT_SOURCE_DIR}/tools/bundlegen.cmake)

set(VORLANE_UI_DIR ${CMAKE_CURRENT_LIST_DIR})
if(EXISTS ${VORLANE_UI_DIR}/package.json AND EXISTS ${VORLANE_UI_DIR}/package-lock.json)
  find_program(VORLANE_NPM npm REQUIRED)
  set(ui_stamps ${CMAKE_BINARY_DIR}/ui)
  file(MAKE_DIRECTORY ${ui_stamps})

  # npm writes node_modules/.package-lock.json on every install: a deleted node_modules
  # installs again, an unchanged lock file does not.
  set(npm_installed ${VORLANE_UI_DIR}/node_modules/.package-lock.json)
  add_custom_command(OUTPUT ${npm_installed}
    COMMAND ${VORLANE_NPM} ci --no-audit --no-fund --loglevel=error
    COMMAND ${CMAKE_COMMAND} -E touch ${npm_installed}
    WORKING_DIRECTORY ${VORLANE_UI_DIR}
    DEPENDS ${VORLANE_UI_DIR}/package-lock.json ${VORLANE_UI_DIR}/package.json
    COMMENT "npm ci in ui/"
    VERBATIM)

  file(GLOB_RECURSE ui_sources CONFIGURE_DEPENDS ${VORLANE_UI_DIR}/src/* ${VORLANE_UI_DIR}/static/*)
  list(FILTER ui_sources EXCLUDE REGEX "\\.test\\.[jt]s$")
  file(GLOB ui_configs CONFIGURE_DEPENDS ${VORLANE_UI_DIR}/svelte.config.* ${VORLANE_UI_DIR}/vite.config.*)
  # Touched once a build is complete: the page tests check that no source is newer.
  set(VORLANE_PAGE_BUILD_STAMP ${ui_stamps}/page-build.stamp)
  add_custom_command(OUTPUT ${VORLANE_PAGE_BUILD_STAMP}
    COMMAND ${VORLANE_NPM} run build --silent
    COMMAND ${CMAKE_COMMAND} -E touch ${VORLANE_PAGE_BUILD_STAMP}
    WORKING_DIRECTORY ${VORLANE_UI_DIR}
    DEPENDS ${npm_installed} ${ui_sources} ${ui_configs}
    COMMENT "Building the pages into ui/build"
    VERBATIM)

  vorlane_generate_bundle(TARGET vorlane_page_bundle DIR ${VORLANE_UI_DIR}/build
    FUNCTION vorlane_page_bundle_tables DEPENDS ${VORLANE_PAGE_BUILD_STAMP})
else()
  message(STATUS "ui/package.json missing: no page bundle, no executable")
endif()
