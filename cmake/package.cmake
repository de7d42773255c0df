# The packages scripts/package.sh makes with CPack from the install rules
# (cmake/install.cmake): a Debian package on Linux, a zip on Windows. Their
# versions are the project's, as --version's is.
set(CPACK_PACKAGE_NAME kolvar6r)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kolvar-6R maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small cooperative multitasking operating system in a window")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME kolvar6r-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KOLVAR_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_SECTION education)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The libraries the program links, as dpkg-shlibdeps finds them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The text under the synopsis, which CPack puts first.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Kolvar-6R boots a kernel inside one desktop process, opens a console
window with a 40 x 20 text terminal and a shell, and lets you start, stop,
continue, re-prioritise, inspect and kill demonstration applications, each
a state machine of step functions with a window of its own: a Mandelbrot
renderer, a rotating cube, an invader game, counters and a monitor.
.
It is made for watching and learning how a kernel schedules, accounts,
allocates and draws. It also runs in a terminal, or headless with a script
that stands in for the user, and records traces for trace viewers.")
  # What the install rules install but the licence, which the Debian
  # component's copyright file carries, and that component.
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};kolvar6r;Unspecified;/"
    "${CMAKE_BINARY_DIR};kolvar6r;debian;/")
endif()
include(CPack)
