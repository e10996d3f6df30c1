# Install rules and the Debian package (cpack -G DEB). The programs go together into one folder of their own:
# the settings program creates the service from the Tovrin and the sc beside it, and sc and reg stay off the
# PATH, where other packages' programs of those names live. Beside them: the systemd unit that starts the
# automatic services at boot and stops them at shutdown, and the settings program's desktop entry.
set(TOVRIN_INSTALL_PROGRAMDIR lib/tovrin)

set(tovrin_programs)
foreach(program Tovrin sc reg tovrin-setup Tovrin_Settings)
    if(TARGET ${program})
        list(APPEND tovrin_programs ${program})
    endif()
endforeach()
install(TARGETS ${tovrin_programs} RUNTIME DESTINATION ${TOVRIN_INSTALL_PROGRAMDIR})

# The unit and the entry name the programs by absolute path, which is known only when installing: cpack installs
# under a prefix of its own, and `cmake --install --prefix` may choose another.
install(CODE "
    set(TOVRIN_PROGRAMDIR \"\${CMAKE_INSTALL_PREFIX}/${TOVRIN_INSTALL_PROGRAMDIR}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/packaging/tovrin.service.in\"
                   \"${PROJECT_BINARY_DIR}/packaging/tovrin.service\" @ONLY)
    configure_file(\"${PROJECT_SOURCE_DIR}/packaging/tovrin-settings.desktop.in\"
                   \"${PROJECT_BINARY_DIR}/packaging/tovrin-settings.desktop\" @ONLY)
")
install(FILES ${PROJECT_BINARY_DIR}/packaging/tovrin.service DESTINATION lib/systemd/system)
install(FILES ${PROJECT_BINARY_DIR}/packaging/tovrin-settings.desktop DESTINATION share/applications)

set(CPACK_PACKAGE_NAME tovrin)
set(CPACK_PACKAGE_VENDOR Tovrin)
set(CPACK_PACKAGE_CONTACT "Tovrin developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Ticket service for BioStar 2 access-control events, with its settings program")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# The libraries the programs link, as dpkg-shlibdeps finds them (Qt's platform plugins come with libqt6gui6; the
# maintainer scripts' deb-systemd-helper with the essential init-system-helpers).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(TOVRIN_PROGRAMDIR ${CPACK_PACKAGING_INSTALL_PREFIX}/${TOVRIN_INSTALL_PROGRAMDIR})
foreach(script postinst prerm postrm)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/${script}.in ${PROJECT_BINARY_DIR}/packaging/debian/${script}
                   @ONLY)
    list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/debian/${script})
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
