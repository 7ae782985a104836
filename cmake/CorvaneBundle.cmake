# Lays programs and plug-ins out as bundles:
#   Name.ext/Contents/{Info.plist, Linux/<binary>, Resources/, SharedSupport/, PlugIns/}
# under ${CORVANE_STAGE_DIR}, the same tree `cmake --install` copies to the
# prefix, so tests always run the real layout.

set(CORVANE_STAGE_DIR "${CMAKE_BINARY_DIR}/stage" CACHE INTERNAL "")
# The suite's own shared libraries sit in a private folder, so a system
# prefix never mixes them with the distribution's.
set(CORVANE_LIBDIR "${CMAKE_INSTALL_LIBDIR}/corvane" CACHE INTERNAL "")
set(CORVANE_STAGE_LIBDIR "${CORVANE_STAGE_DIR}/${CORVANE_LIBDIR}" CACHE INTERNAL "")
set(CORVANE_BUNDLE_ROOT "${CMAKE_INSTALL_LIBDIR}/corvane" CACHE INTERNAL "")
# The main application's bundle, which holds the monitor, Conduitor and the
# other background programs in its Contents/SharedSupport.
set(CORVANE_MAIN_APP_BUNDLE_DIR "${CMAKE_INSTALL_LIBDIR}/corvane/Corvane for Palm OS.app" CACHE INTERNAL "")
set(_corvane_bundle_cmake_dir "${CMAKE_CURRENT_LIST_DIR}" CACHE INTERNAL "")

# corvane_add_shared_library(<target>)
# Puts an existing shared library into the staged library folder and installs it.
function(corvane_add_shared_library target)
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${CORVANE_STAGE_LIBDIR}"
    INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${target} LIBRARY DESTINATION "${CORVANE_LIBDIR}")
endfunction()

# corvane_add_program(<target>)
# A command-line program that lives directly in bin/, finding the suite's
# libraries relative to itself.
function(corvane_add_program target)
  file(RELATIVE_PATH to_libdir "${CORVANE_STAGE_DIR}/${CMAKE_INSTALL_BINDIR}" "${CORVANE_STAGE_LIBDIR}")
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${CORVANE_STAGE_DIR}/${CMAKE_INSTALL_BINDIR}"
    BUILD_RPATH "$ORIGIN/${to_libdir}"
    INSTALL_RPATH "$ORIGIN/${to_libdir}")
  install(TARGETS ${target} RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endfunction()

# corvane_add_bundle(<target>
#     NAME <bundle name>             e.g. "Corvane Monitor"
#     EXTENSION <ext>                app, plugin, bundle, conduit ...
#     IDENTIFIER <CFBundleIdentifier>
#     [EXECUTABLE <file name>]       defaults to NAME
#     [PRINCIPAL_CLASS <class>]      NSPrincipalClass, for plug-ins
#     [INSIDE <parent target or bundle dir> [IN SharedSupport|PlugIns|<sub path>]]
#     [INFO_PLIST <template>]        configured with the variables below
#     [RESOURCES <folder>]           copied into Contents/Resources
#     [ICON_NAME <theme icon>]       CFBundleIconName: the icon its desktop entry uses
#     [NO_INSTALL])                  staged only (test fixtures)
#
# The target must exist already (add_executable or add_library(MODULE)).
# Sets the target properties CORVANE_BUNDLE_DIR (relative to the stage and
# install roots) and CORVANE_BUNDLE_PATH (absolute, staged).
function(corvane_add_bundle target)
  cmake_parse_arguments(B "NO_INSTALL" "NAME;EXTENSION;IDENTIFIER;EXECUTABLE;PRINCIPAL_CLASS;INSIDE;IN;INFO_PLIST;RESOURCES;ICON_NAME" "" ${ARGN})
  if(NOT B_NAME OR NOT B_EXTENSION OR NOT B_IDENTIFIER)
    message(FATAL_ERROR "corvane_add_bundle(${target}): NAME, EXTENSION and IDENTIFIER are required")
  endif()
  if(NOT B_EXECUTABLE)
    set(B_EXECUTABLE "${B_NAME}")
  endif()
  if(B_INSIDE)
    # A bundle target, or a bundle folder relative to the stage root (so a
    # program can sit inside a bundle whose target is declared later, as the
    # monitor and Conduitor sit inside the main application).
    if(TARGET ${B_INSIDE})
      get_target_property(parent_dir ${B_INSIDE} CORVANE_BUNDLE_DIR)
    else()
      set(parent_dir "${B_INSIDE}")
    endif()
    if(NOT parent_dir)
      message(FATAL_ERROR "corvane_add_bundle(${target}): ${B_INSIDE} is not a bundle")
    endif()
    if(NOT B_IN)
      set(B_IN "SharedSupport")
    endif()
    set(bundle_dir "${parent_dir}/Contents/${B_IN}/${B_NAME}.${B_EXTENSION}")
  else()
    set(bundle_dir "${CORVANE_BUNDLE_ROOT}/${B_NAME}.${B_EXTENSION}")
  endif()
  set(staged "${CORVANE_STAGE_DIR}/${bundle_dir}")

  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(CORVANE_PACKAGE_TYPE "APPL")
  else()
    set(CORVANE_PACKAGE_TYPE "BNDL")
  endif()

  # The binary finds the suite's shared libraries relative to itself, which
  # holds in the stage and in any prefix alike.
  file(RELATIVE_PATH to_libdir "${staged}/Contents/Linux" "${CORVANE_STAGE_LIBDIR}")
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${B_EXECUTABLE}"
    PREFIX ""
    SUFFIX ""
    RUNTIME_OUTPUT_DIRECTORY "${staged}/Contents/Linux"
    LIBRARY_OUTPUT_DIRECTORY "${staged}/Contents/Linux"
    BUILD_RPATH "$ORIGIN/${to_libdir}"
    INSTALL_RPATH "$ORIGIN/${to_libdir}"
    CORVANE_BUNDLE_DIR "${bundle_dir}"
    CORVANE_BUNDLE_PATH "${staged}")
  if(type STREQUAL "MODULE_LIBRARY")
    set_target_properties(${target} PROPERTIES SUFFIX ".so")
    set(B_EXECUTABLE "${B_EXECUTABLE}.so")
  endif()

  set(CORVANE_BUNDLE_NAME "${B_NAME}")
  set(CORVANE_BUNDLE_EXECUTABLE "${B_EXECUTABLE}")
  set(CORVANE_BUNDLE_IDENTIFIER "${B_IDENTIFIER}")
  set(CORVANE_PRINCIPAL_CLASS "${B_PRINCIPAL_CLASS}")
  set(CORVANE_VERSION "${PROJECT_VERSION}")
  set(CORVANE_BUNDLE_ICON_ENTRY "")
  if(B_ICON_NAME)
    set(CORVANE_BUNDLE_ICON_ENTRY "<key>CFBundleIconName</key>\n\t<string>${B_ICON_NAME}</string>")
  endif()
  if(NOT B_INFO_PLIST)
    set(B_INFO_PLIST "${_corvane_bundle_cmake_dir}/Info.plist.in")
  endif()
  configure_file("${B_INFO_PLIST}" "${staged}/Contents/Info.plist" @ONLY)

  if(B_RESOURCES)
    get_filename_component(res "${B_RESOURCES}" ABSOLUTE)
    file(GLOB_RECURSE res_files CONFIGURE_DEPENDS "${res}/*")
    set(outputs)
    foreach(f IN LISTS res_files)
      file(RELATIVE_PATH rel "${res}" "${f}")
      set(out "${staged}/Contents/Resources/${rel}")
      add_custom_command(OUTPUT "${out}" COMMAND ${CMAKE_COMMAND} -E copy "${f}" "${out}"
                         DEPENDS "${f}" VERBATIM)
      list(APPEND outputs "${out}")
    endforeach()
    add_custom_target(${target}_resources DEPENDS ${outputs})
    add_dependencies(${target} ${target}_resources)
    if(NOT B_NO_INSTALL)
      install(DIRECTORY "${res}/" DESTINATION "${bundle_dir}/Contents/Resources")
    endif()
  else()
    file(MAKE_DIRECTORY "${staged}/Contents/Resources")
  endif()

  if(NOT B_NO_INSTALL)
    install(TARGETS ${target}
      RUNTIME DESTINATION "${bundle_dir}/Contents/Linux"
      LIBRARY DESTINATION "${bundle_dir}/Contents/Linux")
    install(FILES "${staged}/Contents/Info.plist" DESTINATION "${bundle_dir}/Contents")
  endif()
endfunction()

# corvane_add_launcher(<name> <bundle target>)
# A command in bin/ that runs the bundle's executable, found relative to itself.
function(corvane_add_launcher name target)
  get_target_property(bundle_dir ${target} CORVANE_BUNDLE_DIR)
  get_target_property(exe ${target} OUTPUT_NAME)
  set(CORVANE_LAUNCHER_TARGET "../${bundle_dir}/Contents/Linux/${exe}")
  set(out "${CORVANE_STAGE_DIR}/${CMAKE_INSTALL_BINDIR}/${name}")
  configure_file("${_corvane_bundle_cmake_dir}/launcher.in" "${out}" @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  install(PROGRAMS "${out}" DESTINATION "${CMAKE_INSTALL_BINDIR}")
endfunction()
