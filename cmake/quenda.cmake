# quenda_test(NAME SOURCES... [LIBS libs...] [LABELS labels...])
# A GoogleTest program beside its module, registered with CTest test by test.
# The label "no-sanitizer" keeps a test out of the sanitizer build's run.
function(quenda_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
endfunction()
