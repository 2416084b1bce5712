# Installs the desktop application as Linux applications are installed, in the "app" component:
# the command in bin/ and the application it runs in libexec/, a desktop entry so that it is in the
# application menu, its icon in the hicolor theme, and the user tmpfiles entry that makes its private
# folders at every login with the systemd user service that applies it (share/systemd/user is on the
# user manager's search path below /usr/local and ~/.local; make install enables it by its path).
# `make install PREFIX=...` installs this component alone and `make uninstall PREFIX=...` runs
# uninstall_app.cmake, written here, to remove the same files.

# The desktop entry and the icon share the application's reverse-DNS name, by which desktops match
# a running window to its entry.
set(INKWARDEN_APP_ID "org.inkwarden.Inkwarden")
set(app_desktop_dir "${CMAKE_INSTALL_DATADIR}/applications")
set(app_icon_dir "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
set(app_tmpfiles_dir "${CMAKE_INSTALL_DATADIR}/user-tmpfiles.d")
set(app_user_unit_dir "${CMAKE_INSTALL_DATADIR}/systemd/user")

# The full path: ~/.local/bin is on no menu's search path.
set(INKWARDEN_DESKTOP_EXEC "${CMAKE_INSTALL_FULL_BINDIR}/inkwarden")
configure_file(app/resources/inkwarden.desktop.in "${PROJECT_BINARY_DIR}/${INKWARDEN_APP_ID}.desktop" @ONLY)
# The service applies the installed entry alone, never every user tmpfiles entry of the machine.
set(INKWARDEN_TMPFILES_ENTRY "${CMAKE_INSTALL_PREFIX}/${app_tmpfiles_dir}/inkwarden.conf")
# By its full path, in the system's own folders, so that make install can see that no user can
# change what the service runs.
find_program(INKWARDEN_SYSTEMD_TMPFILES systemd-tmpfiles PATHS /usr/bin /bin NO_DEFAULT_PATH)
if(NOT INKWARDEN_SYSTEMD_TMPFILES)
  set(INKWARDEN_SYSTEMD_TMPFILES /usr/bin/systemd-tmpfiles)
endif()
configure_file(app/resources/inkwarden-folders.service.in "${PROJECT_BINARY_DIR}/inkwarden-folders.service" @ONLY)

install(TARGETS inkwarden RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT app)
# The application the command runs; its place beside the command is compiled in
# (platform/program_layout.hpp).
install(TARGETS inkwarden_application RUNTIME DESTINATION "${CMAKE_INSTALL_LIBEXECDIR}" COMPONENT app)
install(FILES "${PROJECT_BINARY_DIR}/${INKWARDEN_APP_ID}.desktop" DESTINATION "${app_desktop_dir}" COMPONENT app)
install(FILES app/resources/inkwarden.svg RENAME "${INKWARDEN_APP_ID}.svg" DESTINATION "${app_icon_dir}"
  COMPONENT app)
install(FILES app/resources/inkwarden.tmpfiles.conf RENAME inkwarden.conf DESTINATION "${app_tmpfiles_dir}"
  COMPONENT app)
install(FILES "${PROJECT_BINARY_DIR}/inkwarden-folders.service" DESTINATION "${app_user_unit_dir}" COMPONENT app)

set(INKWARDEN_APP_FILES
  "${CMAKE_INSTALL_FULL_BINDIR}/inkwarden"
  "${CMAKE_INSTALL_FULL_LIBEXECDIR}/inkwarden"
  "${CMAKE_INSTALL_PREFIX}/${app_desktop_dir}/${INKWARDEN_APP_ID}.desktop"
  "${CMAKE_INSTALL_PREFIX}/${app_icon_dir}/${INKWARDEN_APP_ID}.svg"
  "${INKWARDEN_TMPFILES_ENTRY}"
  "${CMAKE_INSTALL_PREFIX}/${app_user_unit_dir}/inkwarden-folders.service")
file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/uninstall_app.cmake" @ONLY CONTENT [[
# Removes what the "app" component installs under @CMAKE_INSTALL_PREFIX@ (below DESTDIR, when set).
set(files "@INKWARDEN_APP_FILES@")
foreach(file IN LISTS files)
  set(file "$ENV{DESTDIR}${file}")
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing: ${file}")
    file(REMOVE "${file}")
    # file(REMOVE) says nothing when it cannot: what is still there is told, and the run fails.
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
      message(SEND_ERROR "Could not remove ${file}: it is in a folder this user cannot change")
    endif()
  endif()
endforeach()
# They are each user's own, in their home folder: no uninstall removes them unasked.
message(NOTICE "Left in place: each user's settings with the access token (~/.config/inkwarden) and \
company stamp (~/.local/share/inkwarden). Delete those folders to remove them too.")
]])
