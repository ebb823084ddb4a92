# The .deb, made by cpack from a release build (scripts/package): named and versioned from the
# top-level project(), its library dependencies found by dpkg-shlibdeps, and the rest named here:
# the QML modules and plugins the program loads at run time, the core, nftables and pkexec. Its
# maintainer scripts end a running VPN session before the program goes (prerm) and tell where each
# user's own settings stay (postrm).

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vpn-lindra)
set(CPACK_PACKAGE_VENDOR "VPN Lindra")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VPNLINDRA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop VPN client with a one-button full-device tunnel")
set(CPACK_PACKAGE_DESCRIPTION "\
VPN Lindra signs in with an e-mail address, shows until when the
subscription runs, opens the payment page in the browser, invites friends
with a referral code and switches a full-device tunnel on and off with one
button, in Russian, English or Hindi.

The tunnel is carried by the v2ray core, which runs as the user; one
nftables table, applied and removed by a small privileged helper through
pkexec, sends the computer's traffic through it while the VPN is on.")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so dpkg-shlibdeps cannot see them: the QML modules of the screens and the
# platform menus of the tray; the core (4.27.0 is the first with VLESS), nftables for the helper,
# pkexec to start it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-templates, "
    "qml6-module-qtquick-layouts, qml6-module-qtquick-window, qml6-module-qtqml-workerscript, "
    "qml6-module-qt-labs-platform, v2ray (>= 4.27.0), nftables, pkexec")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}")
# The credential store needs a Secret Service provider in the user's session.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS gnome-keyring)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/linux/prerm ${PROJECT_SOURCE_DIR}/packaging/linux/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
