# Run by CTest before the conduit kit's end-to-end test: installs this build
# into a fresh prefix, checks the installed tree as a user would meet it, and
# builds the sample conduit against that prefix alone, once through the
# kit's CMake package and once through pkg-config.
#   cmake -DBUILD_DIR=<build> -DWORK=<folder> -DSAMPLE=<examples/sample-conduit> -P InstalledTree.cmake
foreach(variable BUILD_DIR WORK SAMPLE)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "InstalledTree.cmake needs -D${variable}=...")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command} failed (${result}):\n${output}")
  endif()
  set(run_output "${output}" PARENT_SCOPE)
endfunction()

set(prefix "${WORK}/prefix")
file(REMOVE_RECURSE "${WORK}")
run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")

# The suite's libraries stay in their own folder.
file(GLOB direct LIST_DIRECTORIES false "${prefix}/lib/*.so*")
if(direct)
  message(FATAL_ERROR "libraries directly in <prefix>/lib: ${direct}")
endif()

# The installed programs answer without a display.
foreach(program corvane corvane-monitor scriblet kxsync-tool)
  if(EXISTS "${prefix}/bin/${program}")
    run("${CMAKE_COMMAND}" -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM
        "${prefix}/bin/${program}" --help)
    if(NOT run_output MATCHES "Usage:|usage:")
      message(FATAL_ERROR "${program} --help printed no usage:\n${run_output}")
    endif()
  endif()
endforeach()

# Every menu entry is valid and names an icon the tree installs.
find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
if(NOT DESKTOP_FILE_VALIDATE)
  message(FATAL_ERROR "desktop-file-validate not found (Debian package desktop-file-utils; scripts/setup installs it)")
endif()
file(GLOB entries "${prefix}/share/applications/*.desktop")
if(NOT entries)
  message(FATAL_ERROR "no .desktop file installed")
endif()
foreach(entry IN LISTS entries)
  run("${DESKTOP_FILE_VALIDATE}" "${entry}")
  if(run_output MATCHES "error:|warning:")
    message(FATAL_ERROR "${entry}:\n${run_output}")
  endif()
  file(STRINGS "${entry}" icon REGEX "^Icon=")
  string(REPLACE "Icon=" "" icon "${icon}")
  if(NOT EXISTS "${prefix}/share/icons/hicolor/scalable/apps/${icon}.svg"
     OR NOT EXISTS "${prefix}/share/icons/hicolor/48x48/apps/${icon}.png")
    message(FATAL_ERROR "${entry} names the icon \"${icon}\", which is not installed")
  endif()
endforeach()

foreach(way package pkg-config)
  set(build "${WORK}/sample-${way}")
  if(way STREQUAL "package")
    set(options "-DCMAKE_PREFIX_PATH=${prefix}")
    set(env)
  else()
    set(options -DSAMPLE_CONDUIT_WITH_PKG_CONFIG=ON)
    set(env "PKG_CONFIG_PATH=${prefix}/lib/pkgconfig")
  endif()
  run("${CMAKE_COMMAND}" -E env ${env} "${CMAKE_COMMAND}" -S "${SAMPLE}" -B "${build}" -G Ninja ${options})
  run("${CMAKE_COMMAND}" --build "${build}")
  if(NOT EXISTS "${build}/Sample Conduit.bundle/Contents/Linux/Sample Conduit.so")
    message(FATAL_ERROR "the sample conduit was not built in ${build}")
  endif()
endforeach()
