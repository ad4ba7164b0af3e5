# Desktop integration and the Debian package.
install(FILES packaging/corvandel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/example.corvandel.Corvandel.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The picture types the system's MIME database lacks, and the file managers' previews of the
# old formats.
install(FILES packaging/corvandel-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME corvandel.xml)
install(FILES packaging/corvandel.thumbnailer DESTINATION ${CMAKE_INSTALL_DATADIR}/thumbnailers)
# The program icon: the scalable SVG and PNGs rendered from it at the usual sizes.
set(CORVANDEL_ICON_SVG ${CMAKE_SOURCE_DIR}/resources/artwork/corvandel.svg)
add_executable(render_icons src/tools/render_icons.cpp)
target_link_libraries(render_icons PRIVATE Qt6::Gui Qt6::Svg)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/icons/256x256/apps/corvandel.png
                   COMMAND render_icons ${CORVANDEL_ICON_SVG} ${CMAKE_BINARY_DIR}/icons
                   DEPENDS render_icons ${CORVANDEL_ICON_SVG})
add_custom_target(corvandel_icons ALL DEPENDS ${CMAKE_BINARY_DIR}/icons/256x256/apps/corvandel.png)
install(FILES ${CORVANDEL_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(DIRECTORY ${CMAKE_BINARY_DIR}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES LICENSE README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvandel)
set(CPACK_PACKAGE_VENDOR "Équipe Corvandel")
set(CPACK_PACKAGE_CONTACT "Équipe Corvandel <equipe@corvandel.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Picture retouching and JPEG conversion tool")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://corvandel.example)
# The real library dependencies, read off the binaries by dpkg-shlibdeps, plus what the
# program loads at run time (libheif1 itself brings its HEVC and AV1 plugins, not the JPEG one).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "shared-mime-info, qt6-qpa-plugins, qt6-image-formats-plugins, libqt6svg6, fonts-liberation, adwaita-icon-theme, libheif-plugin-jpegdec")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, desktop-file-utils")
# The maintainer scripts bring the MIME database and the desktop's type-to-program cache up to
# date after installing and removing.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_SOURCE_DIR}/packaging/debian/postinst;${CMAKE_SOURCE_DIR}/packaging/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
