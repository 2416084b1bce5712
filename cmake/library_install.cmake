# Installs the MCP library for other programs, in the "library" component: its public headers
# under include/inkwarden (the one include root a program gets), its libraries, a CMake package
# (find_package(InkwardenMCP CONFIG), targets inkwarden::platform, ::logging, ::eventsource, ::mcp)
# and a pkg-config file (inkwarden-mcp).

include(CMakePackageConfigHelpers)

# The headers a program may include: every header outside detail/ folders, and the detail/ headers
# that these reach through their includes. The other detail/ headers serve only the sources.
function(inkwarden_public_headers out root)
  file(GLOB_RECURSE headers RELATIVE "${root}" CONFIGURE_DEPENDS "${root}/*.hpp")
  set(pending ${headers})
  list(FILTER pending EXCLUDE REGEX "(^|/)detail/")
  set(chosen)
  while(pending)
    list(POP_FRONT pending header)
    if(header IN_LIST chosen)
      continue()
    endif()
    list(APPEND chosen "${header}")
    file(STRINGS "${root}/${header}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" included "${line}")
      if(included IN_LIST headers AND NOT included IN_LIST chosen)
        list(APPEND pending "${included}")
      endif()
    endforeach()
  endwhile()
  list(SORT chosen)
  set(${out} ${chosen} PARENT_SCOPE)
endfunction()

set(inkwarden_library_targets)
foreach(library platform logging eventsource mcp)
  if(TARGET ${library})
    list(APPEND inkwarden_library_targets ${library})
  endif()
endforeach()
if(NOT inkwarden_library_targets)
  return()
endif()

# The libraries keep their short names (libmcp.a, libplatform.a), so they go in a folder of their
# own, where they cannot meet another package's. Shared ones find each other beside themselves.
set(INKWARDEN_INSTALL_LIBRARYDIR "${CMAKE_INSTALL_LIBDIR}/inkwarden")
set(INKWARDEN_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/InkwardenMCP")
if(BUILD_SHARED_LIBS)
  set_target_properties(${inkwarden_library_targets} PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

inkwarden_public_headers(inkwarden_headers "${PROJECT_SOURCE_DIR}/lib")
foreach(header IN LISTS inkwarden_headers)
  get_filename_component(folder "${header}" DIRECTORY)
  install(FILES "lib/${header}" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/inkwarden/${folder}" COMPONENT library)
endforeach()

install(TARGETS ${inkwarden_library_targets} EXPORT InkwardenMCPTargets
  ARCHIVE DESTINATION "${INKWARDEN_INSTALL_LIBRARYDIR}" COMPONENT library
  LIBRARY DESTINATION "${INKWARDEN_INSTALL_LIBRARYDIR}" COMPONENT library
    NAMELINK_COMPONENT library)
install(EXPORT InkwardenMCPTargets NAMESPACE inkwarden:: DESTINATION "${INKWARDEN_INSTALL_CMAKEDIR}"
  COMPONENT library)

configure_package_config_file(cmake/InkwardenMCPConfig.cmake.in
  "${PROJECT_BINARY_DIR}/InkwardenMCPConfig.cmake" INSTALL_DESTINATION "${INKWARDEN_INSTALL_CMAKEDIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/InkwardenMCPConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/InkwardenMCPConfig.cmake" "${PROJECT_BINARY_DIR}/InkwardenMCPConfigVersion.cmake"
  DESTINATION "${INKWARDEN_INSTALL_CMAKEDIR}" COMPONENT library)

# pkg-config: the prefix is found from the file's own place, so the tree may move as a whole. The
# libraries are listed dependents first, as a static link needs them, with what they link.
set(INKWARDEN_INSTALL_PKGCONFIGDIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(INKWARDEN_PKGCONFIG_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH to_prefix "/root/${INKWARDEN_INSTALL_PKGCONFIGDIR}" "/root")
  string(REGEX REPLACE "/$" "" to_prefix "${to_prefix}")
  set(INKWARDEN_PKGCONFIG_PREFIX "\${pcfiledir}/${to_prefix}")
endif()
# A folder as the pkg-config file names it: below its prefix, unless it was given absolute.
function(inkwarden_pkgconfig_folder out folder)
  if(NOT IS_ABSOLUTE "${folder}")
    set(folder "\${prefix}/${folder}")
  endif()
  set(${out} "${folder}" PARENT_SCOPE)
endfunction()
inkwarden_pkgconfig_folder(INKWARDEN_PKGCONFIG_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/inkwarden")
inkwarden_pkgconfig_folder(INKWARDEN_PKGCONFIG_LIBRARYDIR "${INKWARDEN_INSTALL_LIBRARYDIR}")
set(INKWARDEN_PKGCONFIG_LIBS)
foreach(library mcp eventsource logging platform)
  if(TARGET ${library})
    string(APPEND INKWARDEN_PKGCONFIG_LIBS " -l${library}")
  endif()
endforeach()
set(INKWARDEN_PKGCONFIG_RPATH)
if(BUILD_SHARED_LIBS)
  # The folder of their own is on no loader path.
  set(INKWARDEN_PKGCONFIG_RPATH " -Wl,-rpath,\${libdir}")
endif()
configure_file(cmake/inkwarden-mcp.pc.in "${PROJECT_BINARY_DIR}/inkwarden-mcp.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/inkwarden-mcp.pc" DESTINATION "${INKWARDEN_INSTALL_PKGCONFIGDIR}"
  COMPONENT library)
