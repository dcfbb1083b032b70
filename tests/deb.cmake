# The Debian package (scripts/deb.sh) built from this build in two
# versions, checked by lintian and systemd-analyze, and installed, upgraded,
# downgraded, removed and purged by piuparts on a minimal bookworm chroot
# (tests/deb/run.sh). It installs the build with `cmake --install`, so it
# needs the engine and the app built. Its chroot's base stays in
# deb-cache/ of the build folder; a run takes a few minutes, most of them
# apt fetching the programs' libraries into the chroot.
set(tovanel_deb_sanitized "")
if(TOVANEL_SANITIZE)
  set(tovanel_deb_sanitized sanitized)
endif()
add_test(NAME deb_package_e2e
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/deb/run.sh ${PROJECT_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR}/deb
          ${tovanel_deb_sanitized})
set_tests_properties(deb_package_e2e PROPERTIES LABELS e2e TIMEOUT 1800 SKIP_RETURN_CODE 77)
