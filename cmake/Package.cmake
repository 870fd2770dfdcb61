# The Debian package (cpack -G DEB, or scripts/package): everything cmake --install puts under
# /usr, the update control registered by the maintainer scripts, dependencies found by
# dpkg-shlibdeps from what the programs link.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plumo)
set(CPACK_PACKAGE_VERSION ${PLUMO_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop game box of a casual-game portal, with its update control")
# The synopsis is the summary above; CPack indents these lines and marks the empty one.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "plumo shows the portal's pages in one window, opens games in tabs, keeps
favourites and downloaded games in lists of its own, hides on a boss key and
sits in the notification area.

KwoUpgrade is the update control that the portal's pages create by its
ProgID: it compares installed and offered versions, downloads and installs
changed modules and reports the progress to the page. It is registered in
the machine's registry store when the package is installed. The tools
kwoadm (registration and machine state) and kwohost (runs page scripts that
use the control) come with it.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KWO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${KWO_PACKAGING}/debian/postinst ${KWO_PACKAGING}/debian/prerm ${KWO_PACKAGING}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
