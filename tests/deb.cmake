# The Debian package (scripts/deb.sh) built from this build, checked by
# lintian and installed, upgraded, removed and purged in a throwaway root
# (tests/deb/run.sh). It installs the build with `cmake --install`, so it
# needs the engine and the app built; a minute or so, most of it lintian.
set(tovanel_deb_sanitized "")
if(TOVANEL_SANITIZE)
  set(tovanel_deb_sanitized sanitized)
endif()
add_test(NAME deb_package_e2e
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/deb/run.sh ${PROJECT_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR}/deb
          ${tovanel_deb_sanitized})
set_tests_properties(deb_package_e2e PROPERTIES LABELS e2e TIMEOUT 900 SKIP_RETURN_CODE 77)
