# A Debian package of the install tree, made by `cpack` in a tree configured
# for the prefix /usr (the "package" preset; scripts/package).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_CONTACT "Corvane developers <corvane@localhost.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "synchronise Palm OS handhelds with this computer")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A transport monitor answers a HotSync over USB or the network, speaks
 the handheld's Desktop Link protocol and runs the conduits: contacts, tasks,
 notes, backups, SMS, call history, installs and more. A main application,
 a notes application and two phone-log viewers sit around it.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(CPACK_STRIP_FILES ON)
# Dependencies come from the binaries themselves; the suite's own libraries
# are inside the package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CORVANE_STAGE_LIBDIR}")

set(_corvane_control_extra)
foreach(script preinst postinst prerm postrm)
  if(EXISTS "${CMAKE_SOURCE_DIR}/packaging/debian/${script}")
    list(APPEND _corvane_control_extra "${CMAKE_SOURCE_DIR}/packaging/debian/${script}")
  endif()
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${_corvane_control_extra}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# What Debian asks of every package: its copyright and a compressed
# changelog in its documentation folder.
set(_corvane_doc "${CMAKE_INSTALL_DATADIR}/doc/corvane")
# gzip -n keeps the name and time out of the header, as Debian asks.
execute_process(COMMAND gzip -9nc "${CMAKE_SOURCE_DIR}/packaging/changelog.Debian"
                OUTPUT_FILE "${CMAKE_BINARY_DIR}/changelog.Debian.gz" RESULT_VARIABLE _corvane_gzip)
if(NOT _corvane_gzip EQUAL 0)
  message(FATAL_ERROR "gzip could not compress packaging/changelog.Debian")
endif()
install(FILES "${CMAKE_SOURCE_DIR}/packaging/copyright" "${CMAKE_BINARY_DIR}/changelog.Debian.gz"
        DESTINATION "${_corvane_doc}")
install(FILES "${CMAKE_SOURCE_DIR}/packaging/lintian-overrides"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides" RENAME corvane)

include(CPack)
