# The lock of every test whose windows take or follow the keyboard focus.
set(QUENDA_FOCUS_LOCK desktop_focus)

# quenda_test(NAME SOURCES... [LIBS libs...] [LABELS labels...] [SERIAL] [FOCUS])
# A GoogleTest program beside its module, registered with CTest test by test (in the sanitizer
# tree, program by program).
# The label "no-sanitizer" keeps a test out of the sanitizer build's run; SERIAL runs its tests
# with no other test beside them (they follow the window in front, which a loaded machine delays).
# FOCUS: its tests show windows that take the keyboard focus, which the page checks follow (a
# screenshot overlay cancels when it loses the focus): they hold the page checks' lock.
# A tree builds only the tests it runs: the sanitizer tree leaves out the "no-sanitizer" ones, and
# a plain tree with QUENDA_SANITIZED_TESTS off leaves out the others.
function(quenda_test name)
  cmake_parse_arguments(ARG "SERIAL;FOCUS" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gmock)
  # A test's own code is mostly GoogleTest's templates, which compile at -O1 in half the time of
  # -O2 and run as fast; under the sanitizers -O0 halves it again. The code under test keeps its
  # build's level.
  if(QUENDA_SANITIZE)
    target_compile_options(${name} PRIVATE -O0)
  else()
    target_compile_options(${name} PRIVATE -O1)
  endif()
  if("no-sanitizer" IN_LIST ARG_LABELS)
    set(left_out ${QUENDA_SANITIZE})
  elseif(NOT QUENDA_SANITIZE AND NOT QUENDA_SANITIZED_TESTS)
    set(left_out TRUE)
  else()
    set(left_out FALSE)
  endif()
  if(left_out)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    return()
  endif()
  # Only the properties that have a value: an empty LABELS would take RUN_SERIAL as its labels.
  set(properties)
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  if(ARG_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  if(ARG_FOCUS)
    list(APPEND properties RESOURCE_LOCK ${QUENDA_FOCUS_LOCK})
  endif()
  if(QUENDA_SANITIZE)
    # A sanitized program's start and its leak check at exit cost some 0.7 s of processor time,
    # more than most of its tests: each program runs its tests in one process.
    add_test(NAME ${name} COMMAND ${name})
    if(properties)
      set_tests_properties(${name} PROPERTIES ${properties})
    endif()
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  endif()
endfunction()

# quenda_bench(NAME SOURCES...)
# A benchmark program: built with the rest, run by hand, never by the tests, so the sanitizer
# build leaves it out.
function(quenda_bench name)
  add_executable(${name} ${ARGN})
  if(QUENDA_SANITIZE)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endfunction()
