# Where kolvar6r goes when installed, by cmake --install and in the packages
# CPack makes of the same rules (cmake/package.cmake): on Linux as any
# desktop program, its manual page, menu entry, icons, AppStream metadata,
# documents and licence under the prefix; on Windows the program, a read-me
# and the licence side by side in one folder.
include(GNUInstallDirs)
set(KOLVAR_PKG_DIR ${CMAKE_SOURCE_DIR}/packaging)
# The AppStream component id, in reverse-DNS form as AppStream asks.
set(KOLVAR_APPSTREAM_ID org.kolvar6r.kolvar6r)

if(WIN32)
  # The read-me is opened with Notepad and the like: Windows line endings.
  configure_file(${KOLVAR_PKG_DIR}/README-windows.txt.in ${CMAKE_BINARY_DIR}/README.txt @ONLY
    NEWLINE_STYLE CRLF)
  configure_file(${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_BINARY_DIR}/LICENSE.txt @ONLY
    NEWLINE_STYLE CRLF)
  install(TARGETS kolvar6r RUNTIME DESTINATION .)
  install(FILES ${CMAKE_BINARY_DIR}/README.txt ${CMAKE_BINARY_DIR}/LICENSE.txt DESTINATION .)
  return()
endif()

# man and Debian read gzip'd pages and changelogs; -n leaves the name and
# the time out of the file, so that it depends on its text alone.
function(kolvar_gzip src out)
  get_filename_component(name ${out} NAME_WLE)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E copy ${src} ${CMAKE_BINARY_DIR}/gz/${name}
    COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/gz/${name}
    COMMAND ${CMAKE_COMMAND} -E rename ${CMAKE_BINARY_DIR}/gz/${name}.gz ${out}
    DEPENDS ${src} VERBATIM)
endfunction()

# The Debian changelog's trailer carries the date in RFC 5322 form.
execute_process(COMMAND date -u -R -d "${KOLVAR_RELEASE_DATE} 00:00:00"
  OUTPUT_VARIABLE KOLVAR_RELEASE_DATE_RFC OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(KOLVAR_MAINTAINER "Kolvar-6R maintainers <maintainers@users.noreply.c-seed-3a20efb5.example>")
configure_file(${KOLVAR_PKG_DIR}/changelog.in ${CMAKE_BINARY_DIR}/changelog @ONLY)
# Debian's copyright file holds LICENSE in its machine-readable form: the
# holders in the Copyright field, the permission text as the lines of a
# License paragraph (each indented one blank, an empty line as " .").
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)
file(READ ${CMAKE_SOURCE_DIR}/LICENSE licence)
if(NOT licence MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(Permission .*)")
  message(FATAL_ERROR "LICENSE: no copyright line followed by the permission text")
endif()
set(KOLVAR_COPYRIGHT ${CMAKE_MATCH_1})
string(STRIP "${CMAKE_MATCH_2}" text)
string(REPLACE "\n\n" "\n.\n" text "${text}")
string(REPLACE "\n" "\n " text "${text}")
set(KOLVAR_LICENSE_TEXT " ${text}")
configure_file(${KOLVAR_PKG_DIR}/copyright.in ${CMAKE_BINARY_DIR}/copyright @ONLY)
configure_file(${KOLVAR_PKG_DIR}/kolvar6r.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/${KOLVAR_APPSTREAM_ID}.metainfo.xml @ONLY)
kolvar_gzip(${CMAKE_SOURCE_DIR}/docs/kolvar6r.1 ${CMAKE_BINARY_DIR}/kolvar6r.1.gz)
kolvar_gzip(${CMAKE_BINARY_DIR}/changelog ${CMAKE_BINARY_DIR}/changelog.gz)
# Made with the program, so that a tree that built only the program
# (scripts/start.sh) installs.
add_custom_target(kolvar_install_files
  DEPENDS ${CMAKE_BINARY_DIR}/kolvar6r.1.gz ${CMAKE_BINARY_DIR}/changelog.gz)
add_dependencies(kolvar6r kolvar_install_files)

install(TARGETS kolvar6r RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/kolvar6r.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${KOLVAR_PKG_DIR}/kolvar6r.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(n 16 32 48 64 128 256)
  install(FILES ${KOLVAR_PKG_DIR}/icons/kolvar6r-${n}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${n}x${n}/apps RENAME kolvar6r.png)
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/${KOLVAR_APPSTREAM_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# What the README links, in the tree's own layout so that its links work
# where it is installed: every file of docs/ (pages, pictures, scripts, and
# whatever comes to be added) but the manual page's source, installed above
# as the manual page.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  PATTERN kolvar6r.1 EXCLUDE PATTERN ".*" EXCLUDE)
# The licence goes with every copy; the Debian package carries it in its
# copyright file instead, as Debian's policy asks, and leaves this
# component out (cmake/package.cmake).
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT licence)
# What Debian's policy asks of every package and nothing else does: only
# the Debian package installs this component.
install(FILES ${CMAKE_BINARY_DIR}/copyright ${CMAKE_BINARY_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
