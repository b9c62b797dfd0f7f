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
function(kestrin_add_test_suites target)
  cmake_parse_arguments(ARG "" "" "ENVIRONMENT" ${ARGN})
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  # The list goes into the file as one quoted argument: ctest splits it again.
  set(environment "${ARG_ENVIRONMENT}")
  file(GENERATE OUTPUT "${list_file}" CONTENT "\
set(executable \"$<TARGET_FILE:${target}>\")
set(listing \"\")
set(status \"not built\")
if(EXISTS \"\${executable}\")
  execute_process(COMMAND \"\${executable}\" --gtest_list_tests
    WORKING_DIRECTORY \"${CMAKE_CURRENT_BINARY_DIR}\"
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 120)
endif()
if(NOT status EQUAL 0)
  # A test that fails and says why, so that nothing goes missing unseen.
  add_test(${target}.ListOfTests \"${CMAKE_COMMAND}\" -E echo \"${target} could not list its tests: \${status} \${errors}\")
  set_tests_properties(${target}.ListOfTests PROPERTIES WILL_FAIL TRUE)
else()
  string(REPLACE \"\\n\" \";\" lines \"\${listing}\")
  foreach(line IN LISTS lines)
    # Suites start at the line's start (\"Suite.\" or \"Prefix/Suite.  # TypeParam ...\");
    # their tests are indented.
    if(line MATCHES \"^([A-Za-z0-9_/]+)\\\\.\")
      set(suite \"\${CMAKE_MATCH_1}\")
      add_test(\"\${suite}\" \"\${executable}\" \"--gtest_filter=\${suite}.*\")
      set_tests_properties(\"\${suite}\" PROPERTIES
        WORKING_DIRECTORY \"${CMAKE_CURRENT_BINARY_DIR}\"
        ENVIRONMENT \"${environment}\")
    endif()
  endforeach()
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${list_file}")
endfunction()
