# What `cmake --install` puts on a system, and what the Debian package (debian/) is made of. Only
# the program's own files are installed: the tests, benchmarks and fuzz target stay in the build.

include(GNUInstallDirs)

# Debian keeps a package's documents under its package name, not the project's.
set(VEMORA_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/vemora")
set(VEMORA_ID org.vemora.Vemora)

install(TARGETS vemora RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# Stripping (`cmake --install --strip`) also drops the compiler's version notes that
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

# The manual page goes in compressed, without a time stamp in the gzip header, so the same sources
# give the same files.
set(VEMORA_PACKED "${CMAKE_CURRENT_BINARY_DIR}/packed")
add_custom_command(
    OUTPUT "${VEMORA_PACKED}/vemora.1.gz"
    COMMAND ${CMAKE_COMMAND} -E copy "${CMAKE_CURRENT_SOURCE_DIR}/data/vemora.1" "${VEMORA_PACKED}/"
    COMMAND gzip -9nkf "${VEMORA_PACKED}/vemora.1"
    DEPENDS data/vemora.1
    COMMENT "Compressing the manual page"
    VERBATIM)
add_custom_target(vemora_packed ALL DEPENDS "${VEMORA_PACKED}/vemora.1.gz")
install(FILES "${VEMORA_PACKED}/vemora.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

# The Debian package's tools install the README, the changelog and the copyright themselves
# (debian/), so its build turns this off.
option(VEMORA_INSTALL_DOCS "Install the README and the licence under share/doc/vemora" ON)
if(VEMORA_INSTALL_DOCS)
    install(FILES README.md LICENSE DESTINATION "${VEMORA_DOCDIR}")
endif()
