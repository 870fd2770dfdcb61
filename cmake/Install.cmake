# Where each file goes in an installed tree (cmake --install, and the Debian package made from
# it). plumo finds its files from its own place (gamebox/core/box_folders.h): the program in
# games/ (Debian's place for games), its program folder lib/plumo/, the pages it ships in
# share/plumo/leftview/. The update control's folder is lib/kwoupgrade/: the module and its
# settings, the path the package registers. Fixed names, not GNUInstallDirs' multiarch library
# folder, because both programs and the package's scripts look there.
set(KWO_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)
set(KWO_PACKAGING_BUILD ${PROJECT_BINARY_DIR}/packaging)

if(TARGET plumo)
  install(TARGETS plumo RUNTIME DESTINATION games)
  install(FILES ${PROJECT_SOURCE_DIR}/gamebox/plumo.conf DESTINATION lib/plumo)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/gamebox/leftview/ DESTINATION share/plumo/leftview)
  install(FILES ${KWO_PACKAGING}/plumo.desktop DESTINATION share/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/gamebox/forms/plumo.svg DESTINATION share/icons/hicolor/scalable/apps)
endif()
if(TARGET plumo_web_extension)
  install(TARGETS plumo_web_extension LIBRARY DESTINATION lib/plumo/web-extensions)
endif()
install(TARGETS kwoadm RUNTIME DESTINATION bin)
if(TARGET kwohost)
  install(TARGETS kwohost RUNTIME DESTINATION bin)
endif()
if(TARGET KwoUpgrade)
  install(TARGETS KwoUpgrade LIBRARY DESTINATION lib/kwoupgrade)
  # The restart helper lies beside the control, where a run looks for it.
  install(TARGETS kworestart RUNTIME DESTINATION lib/kwoupgrade)
  install(FILES ${PROJECT_SOURCE_DIR}/updatecontrol/KwoUpgrade.conf DESTINATION lib/kwoupgrade)
endif()

# Manual pages and the changelog go compressed, as Debian keeps them; -n keeps the output the
# same from build to build.
set(KWO_PACKAGE_MAINTAINER "Ludexa game box team <packages@plumo.example>")
configure_file(${KWO_PACKAGING}/debian/changelog.in ${KWO_PACKAGING_BUILD}/changelog @ONLY)
set(KWO_COMPRESSED_DOCS "")
foreach(page plumo.6 kwoadm.8 kwohost.1)
  list(APPEND KWO_COMPRESSED_DOCS ${KWO_PACKAGING_BUILD}/${page}.gz)
  add_custom_command(OUTPUT ${KWO_PACKAGING_BUILD}/${page}.gz
    COMMAND gzip -9n -c ${KWO_PACKAGING}/man/${page} > ${KWO_PACKAGING_BUILD}/${page}.gz
    DEPENDS ${KWO_PACKAGING}/man/${page})
  string(REGEX REPLACE "^.*\\.([0-9])$" "\\1" section ${page})
  install(FILES ${KWO_PACKAGING_BUILD}/${page}.gz DESTINATION share/man/man${section})
endforeach()
add_custom_command(OUTPUT ${KWO_PACKAGING_BUILD}/changelog.gz
  COMMAND gzip -9n -c ${KWO_PACKAGING_BUILD}/changelog > ${KWO_PACKAGING_BUILD}/changelog.gz
  DEPENDS ${KWO_PACKAGING_BUILD}/changelog)
list(APPEND KWO_COMPRESSED_DOCS ${KWO_PACKAGING_BUILD}/changelog.gz)
add_custom_target(package_docs ALL DEPENDS ${KWO_COMPRESSED_DOCS})
install(FILES ${KWO_PACKAGING_BUILD}/changelog.gz ${KWO_PACKAGING}/debian/copyright DESTINATION share/doc/plumo)
