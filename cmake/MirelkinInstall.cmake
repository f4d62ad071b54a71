# Installing the program, and its Debian package.
#
#   cmake --install build --prefix /usr/local
#   cd build && cpack -G DEB
#
# Only what the program needs at run time is installed: the program, its
# desktop entry and its icons in the hicolor theme, all named after the
# program's identifier (com.mirelkin.app), which is also the desktop entry
# that its notifications name. Tests, benchmarks and build tools are not.

include(GNUInstallDirs)

set(MIRELKIN_APP_ID "com.mirelkin.app")

if(TARGET mirelkin)
  install(TARGETS mirelkin RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

  # The entry runs the program by name: the prefix is chosen only at install
  # time, and /usr/bin and /usr/local/bin are on every desktop's PATH. With
  # no application name set, Qt names the window's class after the program
  # file (WM_CLASS "mirelkin", "mirelkin").
  set(MIRELKIN_DESKTOP_EXEC "mirelkin")
  set(MIRELKIN_WM_CLASS "mirelkin")
  set(mirelkin_entry "${CMAKE_BINARY_DIR}/packaging/${MIRELKIN_APP_ID}.desktop")
  configure_file("${CMAKE_SOURCE_DIR}/packaging/com.mirelkin.app.desktop.in" "${mirelkin_entry}" @ONLY)
  install(FILES "${mirelkin_entry}" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")

  # The bundle icons, by their size in pixels (the @2x picture is 256 pixels
  # square). The tray picture is built into the program.
  foreach(icon IN ITEMS "32x32.png=32x32" "128x128.png=128x128" "128x128@2x.png=256x256")
    string(REPLACE "=" ";" icon "${icon}")
    list(GET icon 0 file)
    list(GET icon 1 size)
    install(FILES "${CMAKE_SOURCE_DIR}/icons/${file}"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps"
            RENAME "${MIRELKIN_APP_ID}.png")
  endforeach()
endif()

# The Debian package: cpack -G DEB in the build folder. dpkg-shlibdeps
# (package dpkg-dev) declares the shared libraries the program links (Qt and
# through it the engine, its helper process and resources, ICU, Brotli, PNG,
# D-Bus); Depends adds what the program starts by name.
set(MIRELKIN_PACKAGE_MAINTAINER "Mirelkin developers" CACHE STRING
    "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME "mirelkin")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Mirelkin developers")
set(CPACK_PACKAGE_CONTACT "${MIRELKIN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop companion of the Mirelkin web service")
set(CPACK_PACKAGE_DESCRIPTION "The Mirelkin web app in a window of its own, with a rail of the user's
links, a tray icon with the unread count, desktop notifications from the
service, start at login and downloads saved to the Downloads folder.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR "DEB")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME "mirelkin")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MIRELKIN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# xdg-open opens addresses and files outside the program's own site.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils")

set(CPACK_SOURCE_GENERATOR "TGZ")
set(CPACK_SOURCE_IGNORE_FILES "/[.]git/" "/build[^/]*/" "/node_modules/" "/_CPack_Packages/")

include(CPack)
