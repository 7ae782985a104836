# The conduit kit: what a conduit written outside the suite needs to build
# against the core framework. The headers are those of the kit's C functions
# and records; the library's exported names stay those of Corvane.map.
include(CMakePackageConfigHelpers)

set(CDK_HEADERS
  ${CMAKE_CURRENT_LIST_DIR}/../CvGetDateTime.h
  ${CMAKE_CURRENT_LIST_DIR}/../CvReferences.h
  ${CMAKE_CURRENT_LIST_DIR}/../ExpFunctions.h
  ${CMAKE_CURRENT_LIST_DIR}/../KitRecords.h
  ${CMAKE_CURRENT_LIST_DIR}/../LogFunctions.h
  ${CMAKE_CURRENT_LIST_DIR}/../MD5.h
  ${CMAKE_CURRENT_LIST_DIR}/../SyncErrorCodes.h
  ${CMAKE_CURRENT_LIST_DIR}/../SyncFunctions.h
  ${CMAKE_CURRENT_LIST_DIR}/../UmErrorCodes.h
  ${CMAKE_CURRENT_LIST_DIR}/../UmFunctions.h
  ${CMAKE_CURRENT_LIST_DIR}/../VFSFunctions.h
  ${CMAKE_SOURCE_DIR}/Core/CorvanePalmOSSharedFramework/Sources/CorvaneConduitAPI.h)
install(FILES ${CDK_HEADERS} DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/corvane" COMPONENT Development)

# Both files find the prefix from where they are, so an installed tree can
# move.
set(_cdk_pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
set(_cdk_cmake_dir "${CMAKE_INSTALL_LIBDIR}/cmake/CorvaneCDK")
file(RELATIVE_PATH CDK_PC_TO_PREFIX "/prefix/${_cdk_pc_dir}" "/prefix")
string(REGEX REPLACE "/$" "" CDK_PC_TO_PREFIX "${CDK_PC_TO_PREFIX}")
file(RELATIVE_PATH CDK_CMAKE_TO_PREFIX "/prefix/${_cdk_cmake_dir}" "/prefix")
string(REGEX REPLACE "/$" "" CDK_CMAKE_TO_PREFIX "${CDK_CMAKE_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/corvane-cdk.pc.in "${CMAKE_CURRENT_BINARY_DIR}/corvane-cdk.pc" @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/CorvaneCDKConfig.cmake.in
               "${CMAKE_CURRENT_BINARY_DIR}/CorvaneCDKConfig.cmake" @ONLY)
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/CorvaneCDKConfigVersion.cmake"
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/corvane-cdk.pc" DESTINATION "${_cdk_pc_dir}" COMPONENT Development)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/CorvaneCDKConfig.cmake"
              "${CMAKE_CURRENT_BINARY_DIR}/CorvaneCDKConfigVersion.cmake"
        DESTINATION "${_cdk_cmake_dir}" COMPONENT Development)
