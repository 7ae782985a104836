# phonelog_add_conduit(<module target> NAME ... IDENTIFIER ... PRINCIPAL_CLASS ...
#                      HELPER_IDENTIFIER ... SCHEMA ...)
# Stages a phone-log conduit as a plug-in bundle in the global conduit folder,
# with the folder's Resources, the viewer it opens and its copy of the
# viewer's schema bundle.
set(PHONELOG_DIR "${CMAKE_CURRENT_LIST_DIR}")

function(phonelog_add_conduit target)
  cmake_parse_arguments(P "" "NAME;IDENTIFIER;PRINCIPAL_CLASS;HELPER_IDENTIFIER;SCHEMA" "" ${ARGN})
  set(CORVANE_BUNDLE_ROOT "${CMAKE_INSTALL_DATADIR}/Palm HotSync/Conduits")
  set(PHONELOG_HELPER_IDENTIFIER "${P_HELPER_IDENTIFIER}")
  corvane_add_bundle(${target}
    NAME "${P_NAME}" EXTENSION plugin IDENTIFIER "${P_IDENTIFIER}"
    PRINCIPAL_CLASS "${P_PRINCIPAL_CLASS}"
    INFO_PLIST "${PHONELOG_DIR}/Info.plist.in"
    RESOURCES "${CMAKE_CURRENT_SOURCE_DIR}/Resources")

  get_target_property(bundle_path ${target} CORVANE_BUNDLE_PATH)
  get_target_property(bundle_dir ${target} CORVANE_BUNDLE_DIR)
  set(schema "${P_SCHEMA}.syncschema")
  set(src "${PHONELOG_DIR}/Schemas/${schema}/Contents/Resources/Schema.plist")
  set(out "${bundle_path}/Contents/Resources/${schema}/Contents/Resources/Schema.plist")
  add_custom_command(OUTPUT "${out}" COMMAND ${CMAKE_COMMAND} -E copy "${src}" "${out}" DEPENDS "${src}" VERBATIM)
  add_custom_target(${target}_schema DEPENDS "${out}")
  add_dependencies(${target} ${target}_schema)
  install(DIRECTORY "${PHONELOG_DIR}/Schemas/${schema}" DESTINATION "${bundle_dir}/Contents/Resources")
endfunction()
