# corvane_add_test(<target> [WIDGETS] SOURCES ... LIBS ... [LABELS ...] [TIMEOUT <seconds>]
#                  [FIXTURES ...])
# One GoogleTest binary, registered with CTest test by test. Each test runs
# with HOME and the XDG folders in a fresh temporary folder (see
# Platform/TestSupport), never the developer's own. WIDGETS runs the tests in
# a widget application, for code that shows real dialogs. LABELS and TIMEOUT
# go to every test of the binary (a label lets a preset leave long runs out);
# each test needs the CTest fixtures FIXTURES names set up first.
function(corvane_add_test target)
  cmake_parse_arguments(T "WIDGETS" "TIMEOUT" "SOURCES;LIBS;LABELS;FIXTURES" ${ARGN})
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  if(T_WIDGETS)
    target_link_libraries(${target} PRIVATE KxWidgetTestSupport)
  elseif(TARGET KxTestSupport)
    target_link_libraries(${target} PRIVATE KxTestSupport)
  else()
    target_link_libraries(${target} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${target} PRIVATE
    CORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    CORVANE_TESTDATA_DIR="${CMAKE_SOURCE_DIR}/testdata"
    CORVANE_STAGE_DIR="${CORVANE_STAGE_DIR}")
  include(GoogleTest)
  set(properties ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(T_LABELS)
    list(APPEND properties LABELS "${T_LABELS}")
  endif()
  if(T_TIMEOUT)
    list(APPEND properties TIMEOUT ${T_TIMEOUT})
  endif()
  if(T_FIXTURES)
    list(APPEND properties FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()

# corvane_add_fuzz_target(<name> SOURCES ... LIBS ... CORPUS <folder>)
# The sources define LLVMFuzzerTestOneInput. In the fuzz preset (clang) the
# target is a libFuzzer binary; in every other build it is linked with a
# driver that feeds it each file of the corpus, and CTest runs that over the
# corpus, so the sanitizer build replays every seed and every past crash.
# In the fuzz preset CTest gives each target a run of CORVANE_FUZZ_RUNS
# inputs on its corpus, cut off after CORVANE_FUZZ_SECONDS should a target
# turn slow.
set(CORVANE_FUZZ_RUNS 20000 CACHE STRING "Inputs each libFuzzer target runs under CTest in the fuzz preset")
set(CORVANE_FUZZ_SECONDS 30 CACHE STRING "At most this many seconds for each libFuzzer target's CTest run")
function(corvane_add_fuzz_target name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  get_filename_component(corpus "${F_CORPUS}" ABSOLUTE)
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  # Header-only helpers the targets share (FuzzRecord.h).
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/Platform/TestSupport")
  if(NOT TARGET fuzz-all)
    add_custom_target(fuzz-all)
  endif()
  add_dependencies(fuzz-all ${name})
  if(CORVANE_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    # libFuzzer writes what it learns into the first folder and only reads
    # the seed corpus, so the sources stay as committed.
    file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus")
    add_test(NAME ${name}.fuzz
      COMMAND ${name} -runs=${CORVANE_FUZZ_RUNS} -max_total_time=${CORVANE_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
              -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/${name}- ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus ${corpus})
    set_tests_properties(${name}.fuzz PROPERTIES LABELS fuzz)
  else()
    target_link_libraries(${name} PRIVATE KxFuzzDriver)
    add_test(NAME ${name}.corpus COMMAND ${name} ${corpus})
    set_tests_properties(${name}.corpus PROPERTIES LABELS fuzz-corpus)
  endif()
endfunction()
