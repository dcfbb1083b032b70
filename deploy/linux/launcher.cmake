# Run by `cmake --install`: writes the launcher with the program's place
# under the prefix of this install (--prefix may differ from the configured
# one) and installs it; file(INSTALL) adds DESTDIR. Given TOVANEL_LAUNCHER_IN
# (the template) and TOVANEL_LAUNCHER_DIR (a folder of the build).
set(TOVANEL_APP_EXEC "${CMAKE_INSTALL_PREFIX}/bin/tovanel-app")
# A desktop entry's Exec needs quotes around a path with a space, and more
# escaping than a prefix worth supporting for ", `, $ and \.
if(TOVANEL_APP_EXEC MATCHES "[\"`$\\\\]")
  message(FATAL_ERROR "the launcher can't name ${TOVANEL_APP_EXEC}: choose a prefix without \" ` $ or \\")
endif()
if(TOVANEL_APP_EXEC MATCHES "[ \t'<>~|&;*?#()]")
  set(TOVANEL_APP_EXEC "\"${TOVANEL_APP_EXEC}\"")
endif()
configure_file("${TOVANEL_LAUNCHER_IN}" "${TOVANEL_LAUNCHER_DIR}/app.tovanel.Tovanel.desktop" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE
  FILES "${TOVANEL_LAUNCHER_DIR}/app.tovanel.Tovanel.desktop")
