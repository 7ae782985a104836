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

# Two packages from one tree: the suite, and its conduit kit (headers,
# pkg-config and CMake files) for those who write conduits; the tests'
# components are never packaged.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_COMPONENTS_ALL Unspecified CorvaneHelpers Development)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME corvane)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
# The desktop's address book, calendar and task list come from the PIM
# service, and a handheld sharing the network needs pppd; the suite runs
# without either.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "evolution-data-server, ppp")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME corvane-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "corvane (= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")
# CPack puts the summary above each package's description.
# CPack indents the lines itself.
string(REPLACE "\n " "\n" CPACK_DEBIAN_RUNTIME_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "The conduit development kit: the headers of the Sync, Um, Log, VFS and
Exp functions and the kit records that a conduit written outside the
suite builds against, with corvane-cdk.pc for pkg-config and the CMake
package CorvaneCDK.")

# The suite's one file under /etc, the bridge's autostart entry, is the
# administrator's to change: a conffile.
set(_corvane_conffiles "${CMAKE_BINARY_DIR}/packaging/conffiles")
file(WRITE "${_corvane_conffiles}" "${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/autostart/corvane-pim-bridge.desktop\n")
set(_corvane_control_extra "${_corvane_conffiles}")
foreach(script preinst postinst prerm postrm)
  if(EXISTS "${CMAKE_SOURCE_DIR}/packaging/debian/${script}")
    list(APPEND _corvane_control_extra "${CMAKE_SOURCE_DIR}/packaging/debian/${script}")
  endif()
endforeach()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA "${_corvane_control_extra}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# What Debian asks of every package: its copyright and a compressed
# changelog in its documentation folder.
# gzip -n keeps the name and time out of the header, as Debian asks.
execute_process(COMMAND gzip -9nc "${CMAKE_SOURCE_DIR}/packaging/changelog.Debian"
                OUTPUT_FILE "${CMAKE_BINARY_DIR}/changelog.Debian.gz" RESULT_VARIABLE _corvane_gzip)
if(NOT _corvane_gzip EQUAL 0)
  message(FATAL_ERROR "gzip could not compress packaging/changelog.Debian")
endif()
foreach(_corvane_package_component corvane:Unspecified corvane-dev:Development)
  string(REPLACE ":" ";" _corvane_pair "${_corvane_package_component}")
  list(GET _corvane_pair 0 _corvane_package)
  list(GET _corvane_pair 1 _corvane_component)
  install(FILES "${CMAKE_SOURCE_DIR}/packaging/copyright" "${CMAKE_BINARY_DIR}/changelog.Debian.gz"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${_corvane_package}" COMPONENT ${_corvane_component})
endforeach()
install(FILES "${CMAKE_SOURCE_DIR}/packaging/lintian-overrides"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides" RENAME corvane)
install(FILES "${CMAKE_SOURCE_DIR}/packaging/lintian-overrides-dev"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides" RENAME corvane-dev COMPONENT Development)

# What a desktop asks of the suite's windowed programs: AppStream
# descriptions, and the handheld's own file types, which the main
# application installs.
file(STRINGS "${CMAKE_SOURCE_DIR}/packaging/changelog.Debian" _corvane_trailer REGEX "^ -- ")
list(GET _corvane_trailer 0 _corvane_trailer)
if(NOT _corvane_trailer MATCHES ", ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "packaging/changelog.Debian: no date in its first trailer line")
endif()
set(_corvane_day "${CMAKE_MATCH_1}")
set(_corvane_year "${CMAKE_MATCH_3}")
set(_corvane_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND _corvane_months "${CMAKE_MATCH_2}" _corvane_month)
math(EXPR _corvane_month "${_corvane_month} + 1")
if(_corvane_month LESS 10)
  set(_corvane_month "0${_corvane_month}")
endif()
if(_corvane_day LESS 10)
  set(_corvane_day "0${_corvane_day}")
endif()
set(CORVANE_RELEASE_DATE "${_corvane_year}-${_corvane_month}-${_corvane_day}")
file(GLOB _corvane_metainfo "${CMAKE_SOURCE_DIR}/packaging/metainfo/*.metainfo.xml.in")
foreach(_corvane_in IN LISTS _corvane_metainfo)
  get_filename_component(_corvane_name "${_corvane_in}" NAME)
  string(REGEX REPLACE "\\.in$" "" _corvane_name "${_corvane_name}")
  configure_file("${_corvane_in}" "${CMAKE_BINARY_DIR}/packaging/metainfo/${_corvane_name}" @ONLY)
  install(FILES "${CMAKE_BINARY_DIR}/packaging/metainfo/${_corvane_name}" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
endforeach()
install(FILES "${CMAKE_SOURCE_DIR}/packaging/mime/corvane-handheld-files.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/mime/packages")

include(CorvaneManPages)

include(CPack)

cpack_add_component_group(Runtime)
cpack_add_component_group(Development)
cpack_add_component(Unspecified GROUP Runtime)
cpack_add_component(CorvaneHelpers GROUP Runtime)
cpack_add_component(Development GROUP Development)
