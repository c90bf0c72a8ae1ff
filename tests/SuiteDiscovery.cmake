# Run by CTest when it reads a test folder (see zelkor_discover_suites in CMakeLists.txt): registers
# one CTest test per GoogleTest suite of a test program, running that suite's tests in one process.
# A test program's start loads FFmpeg and its libraries (over half a second of processor time), and
# a suite's SetUpTestSuite and static oracle caches serve all of its tests only within one process.
# The list is taken from the program itself (--gtest_list_tests) and kept until the program or this
# script changes.
#
# Inputs: ZELKOR_SUITES_PROGRAM, ZELKOR_SUITES_TARGET, ZELKOR_SUITES_FILE (the list kept),
# ZELKOR_SUITES_LABELS, ZELKOR_SUITES_ENVIRONMENT, ZELKOR_SUITES_FIXTURES and
# ZELKOR_SUITES_TEST_TIMEOUT (seconds one test of the suite may take; the suite gets that per test).

function(zelkor_write_suite_list)
  execute_process(COMMAND "${ZELKOR_SUITES_PROGRAM}" --gtest_list_tests
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 120)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${ZELKOR_SUITES_PROGRAM} failed (${status}):\n${listing}\n${errors}")
  endif()
  # Parameter values printed after '#' may hold list separators and brackets: only names are kept.
  string(REGEX REPLACE "[][;]" "_" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set("tests_${suite}" 0)
    elseif(line MATCHES "^  [^ #]" AND suite)
      math(EXPR "tests_${suite}" "${tests_${suite}} + 1")
    endif()
  endforeach()

  set(script "# Made from ${ZELKOR_SUITES_PROGRAM} --gtest_list_tests\n")
  foreach(suite IN LISTS suites)
    # CTest starts the costliest first: the suites of many tests (a row per fixture, mostly) would
    # otherwise be left to run alone at the end.
    set(properties "LABELS \"${ZELKOR_SUITES_LABELS}\" COST ${tests_${suite}}")
    if(ZELKOR_SUITES_ENVIRONMENT)
      string(APPEND properties " ENVIRONMENT \"${ZELKOR_SUITES_ENVIRONMENT}\"")
    endif()
    if(ZELKOR_SUITES_FIXTURES)
      string(APPEND properties " FIXTURES_REQUIRED \"${ZELKOR_SUITES_FIXTURES}\"")
    endif()
    if(ZELKOR_SUITES_TEST_TIMEOUT)
      math(EXPR timeout "${ZELKOR_SUITES_TEST_TIMEOUT} * ${tests_${suite}}")
      string(APPEND properties " TIMEOUT ${timeout}")
    endif()
    string(APPEND script "add_test(\"${suite}\" \"${ZELKOR_SUITES_PROGRAM}\" \"--gtest_filter=${suite}.*\")\n"
      "set_tests_properties(\"${suite}\" PROPERTIES ${properties})\n")
  endforeach()
  file(WRITE "${ZELKOR_SUITES_FILE}.tmp" "${script}")
  file(RENAME "${ZELKOR_SUITES_FILE}.tmp" "${ZELKOR_SUITES_FILE}")
endfunction()

if(NOT EXISTS "${ZELKOR_SUITES_PROGRAM}")
  add_test("${ZELKOR_SUITES_TARGET}_NOT_BUILT" "${ZELKOR_SUITES_TARGET}_NOT_BUILT")
else()
  if(NOT EXISTS "${ZELKOR_SUITES_FILE}" OR "${ZELKOR_SUITES_PROGRAM}" IS_NEWER_THAN "${ZELKOR_SUITES_FILE}"
     OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${ZELKOR_SUITES_FILE}")
    zelkor_write_suite_list()
  endif()
  include("${ZELKOR_SUITES_FILE}")
endif()
