# What `cmake --install` puts on a system, and the Debian package CPack makes of it. Only the
# program's own files are installed: the tests, benchmarks and fuzz target stay in the build.

include(GNUInstallDirs)

# Debian keeps a package's documents under its package name, not the project's.
set(VEMORA_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/vemora")
set(VEMORA_ID org.vemora.Vemora)

install(TARGETS vemora RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# Stripping (`cmake --install --strip`, and CPack) also drops the compiler's version notes that
# the start-up files bring in, as Debian's own stripping does.
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vemora\"
            COMMAND_ERROR_IS_FATAL ANY)
    endif()")
install(FILES data/${VEMORA_ID}.desktop DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/applications")
install(FILES data/${VEMORA_ID}.metainfo.xml DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/metainfo")
install(FILES data/${VEMORA_ID}.svg
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps")
install(FILES data/${VEMORA_ID}.png
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/256x256/apps")

# A package holds the library versions of the Debian release it was built on, so its version
# names that release: 1.0.0+deb12 installs on 12 and later, 1.0.0+deb13 on 13. The later
# release's build sorts higher, so upgrading the system to it upgrades Vemora too.
cmake_host_system_information(RESULT VEMORA_DISTRIB QUERY DISTRIB_ID DISTRIB_VERSION_ID)
list(GET VEMORA_DISTRIB 0 VEMORA_DISTRIB_ID)
list(GET VEMORA_DISTRIB 1 VEMORA_DISTRIB_VERSION)
set(VEMORA_PACKAGE_VERSION "${PROJECT_VERSION}")
if(VEMORA_DISTRIB_ID STREQUAL "debian" AND VEMORA_DISTRIB_VERSION MATCHES "^[0-9]+$")
    string(APPEND VEMORA_PACKAGE_VERSION "+deb${VEMORA_DISTRIB_VERSION}")
endif()

# Manual pages and changelogs go in compressed, without a time stamp in the gzip header, so the
# same sources give the same package.
set(VEMORA_PACKED "${CMAKE_CURRENT_BINARY_DIR}/packed")
configure_file(data/changelog.in "${VEMORA_PACKED}/changelog" @ONLY)
add_custom_command(
    OUTPUT "${VEMORA_PACKED}/vemora.1.gz" "${VEMORA_PACKED}/changelog.gz"
    COMMAND ${CMAKE_COMMAND} -E copy "${CMAKE_CURRENT_SOURCE_DIR}/data/vemora.1" "${VEMORA_PACKED}/"
    COMMAND gzip -9nkf "${VEMORA_PACKED}/vemora.1" "${VEMORA_PACKED}/changelog"
    DEPENDS data/vemora.1 "${VEMORA_PACKED}/changelog"
    COMMENT "Compressing the manual page and the changelog"
    VERBATIM)
add_custom_target(vemora_packed ALL
    DEPENDS "${VEMORA_PACKED}/vemora.1.gz" "${VEMORA_PACKED}/changelog.gz")
install(FILES "${VEMORA_PACKED}/vemora.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

install(FILES README.md "${VEMORA_PACKED}/changelog.gz" DESTINATION "${VEMORA_DOCDIR}")
# The licence goes where Debian looks for it, under the name Debian gives it; a second copy as
# LICENSE would be the same file twice.
install(FILES LICENSE DESTINATION "${VEMORA_DOCDIR}" RENAME copyright)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vemora)
set(CPACK_PACKAGE_VERSION "${VEMORA_PACKAGE_VERSION}")
set(CPACK_PACKAGE_VENDOR "The Vemora developers")
set(CPACK_PACKAGE_CONTACT "The Vemora developers <developers@vemora.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "show a picture as a live relief")
# Debian wants the lines of the long description under 80 characters; CPack keeps them as given.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "Vemora reads one picture (PNG, JPEG, BMP, PGM or PPM), takes its pixels as"
    "heights and shades them as a relief in a maximised window. A slider beside"
    "the picture sets the level: at one end the picture looks sunken, in the"
    "middle it is one flat grey, at the other end it stands raised, and the"
    "picture follows the slider while it moves."
    ""
    "Start it from the desktop's menu, open a picture with it from the file"
    "manager, or run vemora FILE.")
# The program's architecture, also when cross-built: CPack would ask dpkg, which names the
# building machine's.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
else()
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()
set(CPACK_PACKAGE_FILE_NAME "vemora_${VEMORA_PACKAGE_VERSION}_${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its display plugins at run time, so no library link reveals them: the X11 one, without
# which the program cannot open a window at all, and the Wayland one, without which a Wayland
# desktop shows it through XWayland, blurred at any scale above 1. Debian 12 and 13 both name
# them so.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-wayland")
include(CPack)
