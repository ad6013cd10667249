# The Debian package, made by CPack from the install rules beside each target: `cpack -G DEB`
# in the build folder, or tools/package, which configures, builds and packages in one step.

set(TOVIK_PACKAGE_NAME "tovik-velmar" CACHE STRING "Debian package name")
set(TOVIK_PACKAGE_MAINTAINER "Tovik <desktop@tovik.example>" CACHE STRING
    "Package maintainer, as: name <address>")
set(TOVIK_PACKAGE_SUMMARY "Tovik desktop standalone — velmar" CACHE STRING
    "One-line package description")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${TOVIK_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${TOVIK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${TOVIK_PACKAGE_SUMMARY}")
set(CPACK_PACKAGE_DESCRIPTION [=[
Tovik-velmar shows the Tovik platform's audit and compliance panel as a
desktop application: a native window, speech through speech-dispatcher,
further panel windows and instances, signed self-update, and a sign-in
shared with the maker's other desktop applications through the Secret
Service.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Libraries come from dpkg-shlibdeps; the programs the shell starts are named here: xdg-open
# opens downloaded .deb installers, spd-say speaks (without it the panel has no native speech).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "speech-dispatcher")

# A shell that trusts the published test key installs whatever anyone signs with its published
# private half, so its package must never pass for a release. The tilde sorts before the bare
# version: the release of the same number replaces it.
if(TOVIK_UPDATE_KEY_IS_TEST_KEY)
  set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}~test-key")
  string(APPEND CPACK_PACKAGE_DESCRIPTION [=[


TEST BUILD: self-update trusts the published test publisher key, whose
private half is public. Not for distribution.]=])
endif()

include(CPack)
