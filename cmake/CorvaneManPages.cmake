# Manual pages of the commands in bin/, made by help2man from each command's
# own --help and --version, so a page never says other than the program.
# They are made where the tree is built to be installed (the trees without
# tests: release, package); the test trees skip the extra program runs.
if(CORVANE_BUILD_TESTS)
  set(_corvane_man_default OFF)
else()
  set(_corvane_man_default ON)
endif()
option(CORVANE_MAN_PAGES "Make and install the commands' manual pages (needs help2man)" ${_corvane_man_default})
if(NOT CORVANE_MAN_PAGES)
  return()
endif()
find_program(CORVANE_HELP2MAN help2man)
if(NOT CORVANE_HELP2MAN)
  message(WARNING "help2man is missing (scripts/setup installs it): the commands get no manual pages")
  return()
endif()

set(_corvane_man_dir "${CMAKE_BINARY_DIR}/man/man1")
# The programs run with a home of their own, so making a page never touches
# the builder's files, and without a display.
set(_corvane_man_home "${CMAKE_BINARY_DIR}/man/home")
file(MAKE_DIRECTORY "${_corvane_man_dir}" "${_corvane_man_home}")
set(_corvane_man_pages)

# corvane_add_man_page(<command> <target> <one-line description>)
function(corvane_add_man_page command target description)
  if(NOT TARGET ${target})
    return()
  endif()
  set(page "${_corvane_man_dir}/${command}.1")
  set(program "${CORVANE_STAGE_DIR}/${CMAKE_INSTALL_BINDIR}/${command}")
  add_custom_command(OUTPUT "${page}.gz"
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=DBUS_SESSION_BUS_ADDRESS
            QT_QPA_PLATFORM=offscreen HOME=${_corvane_man_home}
            XDG_CONFIG_HOME=${_corvane_man_home}/config XDG_DATA_HOME=${_corvane_man_home}/data
            XDG_STATE_HOME=${_corvane_man_home}/state XDG_CACHE_HOME=${_corvane_man_home}/cache
            XDG_RUNTIME_DIR=${_corvane_man_home}
            "${CORVANE_HELP2MAN}" --no-info --section=1 --name=${description} --output=${page} ${program}
    # gzip -n keeps the name and time out of the header, as Debian asks.
    COMMAND gzip -9nf "${page}"
    DEPENDS ${target} "${program}"
    COMMENT "Manual page of ${command}"
    VERBATIM)
  set(_corvane_man_pages ${_corvane_man_pages} "${page}.gz" PARENT_SCOPE)
  install(FILES "${page}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endfunction()

corvane_add_man_page(corvane CorvaneForPalmOS "synchronise Palm OS handhelds with this computer")
corvane_add_man_page(corvane-monitor CorvaneMonitor "answer a Palm OS handheld's HotSync")
corvane_add_man_page(corvane-pim-bridge CorvanePimBridge
  "keep the desktop's address book, calendar and task list in step with the handheld's")
corvane_add_man_page(corvane-afterpurge Afterpurge "remove the suite's autostart entries of this user")
corvane_add_man_page(kxsync-tool kxsync-tool "look at and change the user's sync truth")
corvane_add_man_page(scriblet Scriblet "notes in step with a Palm OS handheld")
corvane_add_man_page(calltrail Calltrail "browse and export a Palm OS handheld's calls")
corvane_add_man_page(texttrail Texttrail "browse and export a Palm OS handheld's text messages")
add_custom_target(corvane-man-pages ALL DEPENDS ${_corvane_man_pages})
