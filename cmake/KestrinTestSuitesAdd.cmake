# Run by ctest when it starts (see KestrinTestSuites.cmake): asks the test
# executable for its tests and adds one ctest test per suite. Set before:
# suites_target, suites_executable, suites_directory, suites_environment.
set(listing "")
set(errors "")
set(status "not built")
if(EXISTS "${suites_executable}")
  execute_process(COMMAND "${suites_executable}" --gtest_list_tests
    WORKING_DIRECTORY "${suites_directory}"
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 120)
endif()
if(NOT status EQUAL 0)
  # A test that fails and says why, so that nothing goes missing unseen.
  add_test(${suites_target}.ListOfTests "${CMAKE_COMMAND}" -E echo
    "${suites_target} could not list its tests: ${status} ${errors}")
  set_tests_properties(${suites_target}.ListOfTests PROPERTIES WILL_FAIL TRUE)
  return()
endif()

# Suites start at the line's start ("Suite." or "Prefix/Suite.  # TypeParam
# = ..."); their tests are indented under them.
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(count_${suite} 0)
  elseif(line MATCHES "^  [A-Za-z0-9_/]" AND DEFINED suite)
    math(EXPR count_${suite} "${count_${suite}} + 1")
  endif()
endforeach()
foreach(suite IN LISTS suites)
  add_test("${suite}" "${suites_executable}" "--gtest_filter=${suite}.*")
  # Until ctest has measured them, suites of more tests start first, so that
  # a long suite does not start last and run on alone.
  set_tests_properties("${suite}" PROPERTIES
    WORKING_DIRECTORY "${suites_directory}"
    ENVIRONMENT "${suites_environment}"
    COST ${count_${suite}})
endforeach()
