# Where the program and its parts go when installed.
# Linux, the layout of the .deb: the program as vpn-lindra, the privileged helper at the path the
# program starts it from (VPNLINDRA_HELPER_PATH) with its polkit policy, the desktop entry, the icon
# at the usual sizes, the manual page and the package's documents.
# Windows, the install folder the installer packs: the program and, gathered by windeployqt, the Qt
# libraries, plugins and QML modules it loads, with the other libraries it links; and the target
# `installer` that makes the installer from it.

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  include(GNUInstallDirs)
  set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(vl_packaging ${PROJECT_SOURCE_DIR}/packaging/linux)
  set(vl_generated ${CMAKE_BINARY_DIR}/packaging)
  set(vl_usr /usr)
  set(VPNLINDRA_PACKAGE_MAINTAINER "VPN Lindra developers <packages@vpn-lindra.example>" CACHE STRING
      "Maintainer named in the .deb and its changelog")

  # The program is called vpn-lindra on the system (its target is vpn_lindra), stripped like the
  # targets installed as they are.
  install(PROGRAMS $<TARGET_FILE:vpn_lindra> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME vpn-lindra)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\"
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vpn-lindra\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()")

  # pkexec starts only the helper at the path compiled into the program and named in the policy:
  # below /usr, where the package installs.
  cmake_path(GET VPNLINDRA_HELPER_PATH PARENT_PATH vl_helper_dir)
  cmake_path(GET VPNLINDRA_HELPER_PATH FILENAME vl_helper_name)
  cmake_path(IS_PREFIX vl_usr "${vl_helper_dir}" NORMALIZE vl_helper_in_usr)
  if(NOT vl_helper_in_usr OR NOT vl_helper_name STREQUAL "vpn-lindra-helper")
    message(FATAL_ERROR "VPNLINDRA_HELPER_PATH (${VPNLINDRA_HELPER_PATH}) must name vpn-lindra-helper below /usr")
  endif()
  cmake_path(RELATIVE_PATH vl_helper_dir BASE_DIRECTORY ${vl_usr})
  install(TARGETS vpn-lindra-helper RUNTIME DESTINATION ${vl_helper_dir})
  install(FILES ${vl_packaging}/com.vpnlindra.helper.policy DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)

  install(FILES ${vl_packaging}/vpn-lindra.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  set(vl_icon_sizes 16 22 24 32 48 64 128 256)
  set(vl_icons)
  foreach(size IN LISTS vl_icon_sizes)
    list(APPEND vl_icons ${vl_generated}/icons/${size}x${size}/apps/vpn-lindra.png)
  endforeach()
  set(vl_icon_drawing ${PROJECT_SOURCE_DIR}/src/app/resources/make_app_icon.py)
  add_custom_command(OUTPUT ${vl_icons}
    COMMAND python3 ${vl_packaging}/make_icons.py ${vl_icon_drawing} ${vl_generated}/icons ${vl_icon_sizes}
    DEPENDS ${vl_packaging}/make_icons.py ${vl_icon_drawing}
    COMMENT "Drawing the program icon for the desktop")
  install(DIRECTORY ${vl_generated}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)

  # The manual page and the Debian changelog are installed compressed, as Debian's policy asks.
  set(VERSION ${PROJECT_VERSION})
  configure_file(${vl_packaging}/vpn-lindra.1 ${vl_generated}/vpn-lindra.1 @ONLY)
  set(MAINTAINER "${VPNLINDRA_PACKAGE_MAINTAINER}")
  string(TIMESTAMP DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(${vl_packaging}/changelog.in ${vl_generated}/changelog @ONLY)
  add_custom_command(OUTPUT ${vl_generated}/vpn-lindra.1.gz ${vl_generated}/changelog.gz
    COMMAND gzip -9nf -k ${vl_generated}/vpn-lindra.1 ${vl_generated}/changelog
    DEPENDS ${vl_generated}/vpn-lindra.1 ${vl_generated}/changelog)
  # Built for the package only (scripts/package), not with every build.
  add_custom_target(vl_package_files
    DEPENDS ${vl_icons} ${vl_generated}/vpn-lindra.1.gz ${vl_generated}/changelog.gz)
  install(FILES ${vl_generated}/vpn-lindra.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${vl_generated}/changelog.gz ${vl_packaging}/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vpn-lindra)
elseif(WIN32)
  install(TARGETS vpn_lindra RUNTIME DESTINATION .
          RUNTIME_DEPENDENCY_SET vl_runtime_libraries)
  # The libraries the program links beside Qt's (QtKeychain, QCoro where shared); windeployqt brings
  # Qt's, and the system's own stay where they are.
  install(RUNTIME_DEPENDENCY_SET vl_runtime_libraries DESTINATION .
          PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-" "^[Qq]t6"
          POST_EXCLUDE_REGEXES ".*[Ss]ystem32[/\\\\].*")
  find_program(VPNLINDRA_WINDEPLOYQT windeployqt HINTS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}" REQUIRED)
  install(CODE "
    execute_process(COMMAND \"${VPNLINDRA_WINDEPLOYQT}\" --release --no-translations
                            --qmldir \"${PROJECT_SOURCE_DIR}/src/ui/qml\"
                            \"\${CMAKE_INSTALL_PREFIX}/vpn_lindra.exe\"
                    COMMAND_ERROR_IS_FATAL ANY)")

  # The installer (packaging/windows/vpn_lindra.nsi): the install folder staged below the build
  # folder, then compiled by makensis with the project's version and the configured server.
  find_program(VPNLINDRA_MAKENSIS makensis)
  if(VPNLINDRA_MAKENSIS)
    set(vl_stage ${CMAKE_BINARY_DIR}/installer-stage)
    add_custom_target(installer
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${vl_stage}
      COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${vl_stage} --config $<CONFIG>
      COMMAND ${VPNLINDRA_MAKENSIS} -WX -DVERSION=${PROJECT_VERSION} -DSTAGE_DIR=${vl_stage}
              -DSERVER_IP=${VPNLINDRA_VPN_SERVER_IP}
              -DOUT_FILE=${CMAKE_BINARY_DIR}/VpnLindra-${PROJECT_VERSION}-setup.exe
              ${PROJECT_SOURCE_DIR}/packaging/windows/vpn_lindra.nsi
      DEPENDS vpn_lindra
      VERBATIM)
  endif()
endif()
