# Registers a GoogleTest executable with ctest as one test per test suite
# (`Suite.*`), found when ctest starts by asking the executable for its list.
#
# A test process has a start-up cost of its own: under AddressSanitizer about
# half a second for the viewer's tests (the sanitizer's shadow memory, the
# toolkit, the leak check at exit), which over six hundred tests of a few
# milliseconds each was most of the sanitizer stage. A suite's tests share
# their fixture's subject and run one after another in one process, as the
# executable run by hand runs them all; the suites run side by side.
#
#   kestrin_add_test_suites(target [ENVIRONMENT var=value ...])
#
# One test of a suite, by hand: <executable> --gtest_filter=Suite.Name
set(KESTRIN_TEST_SUITES_ADD "${CMAKE_CURRENT_LIST_DIR}/KestrinTestSuitesAdd.cmake")
function(kestrin_add_test_suites target)
  cmake_parse_arguments(ARG "" "" "ENVIRONMENT" ${ARGN})
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  # The environment goes into the file as one quoted list: ctest splits it.
  file(GENERATE OUTPUT "${list_file}" CONTENT "\
set(suites_target \"${target}\")
set(suites_executable \"$<TARGET_FILE:${target}>\")
set(suites_directory \"${CMAKE_CURRENT_BINARY_DIR}\")
set(suites_environment \"${ARG_ENVIRONMENT}\")
include(\"${KESTRIN_TEST_SUITES_ADD}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${list_file}")
endfunction()
