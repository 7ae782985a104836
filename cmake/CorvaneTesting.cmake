# corvane_add_test(<target> SOURCES ... LIBS ...)
# One GoogleTest binary, registered with CTest test by test. Each test runs
# with HOME and the XDG folders in a fresh temporary folder (see
# Platform/TestSupport), never the developer's own.
function(corvane_add_test target)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  if(TARGET KxTestSupport)
    target_link_libraries(${target} PRIVATE KxTestSupport)
  else()
    target_link_libraries(${target} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${target} PRIVATE
    CORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    CORVANE_TESTDATA_DIR="${CMAKE_SOURCE_DIR}/testdata"
    CORVANE_STAGE_DIR="${CORVANE_STAGE_DIR}")
  include(GoogleTest)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
