# Installing to any prefix, and the Debian package made from that installation
# with CPack. The installed layout is what the programs recognise as installed:
# bin/ with ../share/veskara beside it.

set(VESKARA_VERSION "1.0")
set(VESKARA_RELEASE_DATE "2026-12-24")
set(VESKARA_CHANGELOG_DATE "Thu, 24 Dec 2026 00:00:00 +0000")
set(VESKARA_APP_ID "org.veskara.Veskara")
set(VESKARA_PACKAGING_SOURCE ${CMAKE_SOURCE_DIR}/packaging)
set(VESKARA_PACKAGING_BUILD ${CMAKE_BINARY_DIR}/packaging)

# Programs: the two the user starts, and the upload program under the name the
# server runs as a CGI program.
install(TARGETS veskara-server RUNTIME DESTINATION bin)
if(TARGET veskara)
  install(TARGETS veskara RUNTIME DESTINATION bin)
endif()
install(PROGRAMS $<TARGET_FILE:upload> DESTINATION lib/veskara RENAME upload.exe)
install(TARGETS veskara-sendmail RUNTIME DESTINATION lib/veskara)
# A renamed copy is no target, so the strip that installing with --strip (and the
# package) gives the targets is asked for here.
install(CODE "set(veskara_strip \"${CMAKE_STRIP}\")")
install(CODE [[
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND "${veskara_strip}" "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/veskara/upload.exe"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
]])

# The sample web root that every user's first start copies. upload.exe in it is
# a relative link to the one program in lib/, so the installation works under
# any prefix and the first-start copy takes the program itself from there.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/www/ DESTINATION share/veskara/www
        PATTERN CMakeLists.txt EXCLUDE)
file(MAKE_DIRECTORY ${VESKARA_PACKAGING_BUILD})
file(CREATE_LINK ../../../lib/veskara/upload.exe ${VESKARA_PACKAGING_BUILD}/upload.exe SYMBOLIC)
install(FILES ${VESKARA_PACKAGING_BUILD}/upload.exe DESTINATION share/veskara/www)

# Desktop integration: menu entry, icon, AppStream metainfo.
configure_file(${VESKARA_PACKAGING_SOURCE}/${VESKARA_APP_ID}.metainfo.xml.in
               ${VESKARA_PACKAGING_BUILD}/${VESKARA_APP_ID}.metainfo.xml @ONLY)
install(FILES ${VESKARA_PACKAGING_SOURCE}/${VESKARA_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${VESKARA_PACKAGING_SOURCE}/${VESKARA_APP_ID}.svg
        DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${VESKARA_PACKAGING_BUILD}/${VESKARA_APP_ID}.metainfo.xml DESTINATION share/metainfo)

# Manuals and the package's documents, compressed as Debian keeps them (-n: no
# name or time stamp inside, so the same sources give the same bytes).
find_program(GZIP_PROGRAM gzip REQUIRED)
set(VESKARA_COMPRESSED)
foreach(source veskara.1 veskara-server.1 changelog)
  configure_file(${VESKARA_PACKAGING_SOURCE}/${source} ${VESKARA_PACKAGING_BUILD}/${source} @ONLY)
  add_custom_command(OUTPUT ${VESKARA_PACKAGING_BUILD}/${source}.gz
    COMMAND ${GZIP_PROGRAM} -9 -n -c ${VESKARA_PACKAGING_BUILD}/${source}
            > ${VESKARA_PACKAGING_BUILD}/${source}.gz
    DEPENDS ${VESKARA_PACKAGING_BUILD}/${source}
    VERBATIM)
  list(APPEND VESKARA_COMPRESSED ${VESKARA_PACKAGING_BUILD}/${source}.gz)
endforeach()
add_custom_target(veskara_packaging_files ALL DEPENDS ${VESKARA_COMPRESSED})
install(FILES ${VESKARA_PACKAGING_BUILD}/veskara.1.gz ${VESKARA_PACKAGING_BUILD}/veskara-server.1.gz
        DESTINATION share/man/man1)
install(FILES ${VESKARA_PACKAGING_SOURCE}/copyright ${VESKARA_PACKAGING_BUILD}/changelog.gz
        DESTINATION share/doc/veskara)

# cpack -G DEB (run in the build folder) makes veskara_VERSION_ARCH.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veskara)
set(CPACK_PACKAGE_VERSION ${VESKARA_VERSION})
set(CPACK_PACKAGE_CONTACT "Veskara Developers <dev@veskara.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small browser with its own server for trying out PHP and CGI")
set(CPACK_PACKAGE_DESCRIPTION
    "Veskara is a small web browser with an HTTP server of its own, for writing and
trying out PHP scripts and CGI programs on one machine. The server serves a web
root folder, runs .php documents through php-cgi and .exe documents as CGI
programs, can ask for a password, keeps cookie sessions and shows its log.
.
The package holds the windowed program veskara, the same server without a
window as veskara-server, and the upload CGI program.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies come from dpkg-shlibdeps; php-cgi runs every .php page,
# and the tool bar's SVG pictures need Qt's SVG plugin, which no program links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "php-cgi, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
include(CPack)
