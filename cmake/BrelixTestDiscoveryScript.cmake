# Run after each build of a test executable (cmake -D SETTINGS=<file> -P):
# lists its gtest tests and writes the CTest file that registers one test per
# suite and one per known fault (see BrelixTestDiscovery.cmake for the
# naming). Fails the build when the executable cannot list its tests.
include(${SETTINGS})

execute_process(COMMAND ${TEST_EXECUTABLE} --gtest_list_tests
  WORKING_DIRECTORY ${TEST_WORKING_DIR}
  OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc TIMEOUT 120)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${_rc}):\n${_out}\n${_err}")
endif()

get_filename_component(_exe_name ${TEST_EXECUTABLE} NAME)
string(REGEX REPLACE "^tests_" "" _layer ${_exe_name})

# --gtest_list_tests prints "Suite." lines and "  Test" lines, each maybe
# followed by a "  # TypeParam = ..." or "  # GetParam() = ..." comment.
# The comments go first: their values may hold brackets or semicolons,
# which would split the list wrongly.
string(REGEX REPLACE "#[^\n]*" "" _out "${_out}")
string(REPLACE ";" "" _out "${_out}")
string(REPLACE "\n" ";" _lines "${_out}")
set(_suites)
set(_suite "")
foreach(_line IN LISTS _lines)
  if(_line MATCHES "^([^ ].*)\\.[ ]*$")
    set(_suite "${CMAKE_MATCH_1}")
    if(NOT _suite MATCHES "^DISABLED_" AND NOT _suite MATCHES "/DISABLED_")
      list(APPEND _suites "${_suite}")
    endif()
    set(_has_${_suite} FALSE)
    set(_known_${_suite})
  elseif(_line MATCHES "^  ([^ ]+)[ ]*$" AND NOT _suite STREQUAL "")
    set(_test "${CMAKE_MATCH_1}")
    if(_test MATCHES "^DISABLED_")
    elseif(_test MATCHES "^KnownFault_")
      list(APPEND _known_${_suite} "${_test}")
    else()
      set(_has_${_suite} TRUE)
    endif()
  endif()
endforeach()

set(_env "")
if(TEST_ENVIRONMENT)
  set(_env " ENVIRONMENT [==[${TEST_ENVIRONMENT}]==]")
endif()
# A suite's cost, where the settings give one (see BrelixTestDiscovery.cmake).
foreach(_entry IN LISTS TEST_COSTS)
  if(_entry MATCHES "^(.+)=([0-9.]+)$")
    set("_cost_${CMAKE_MATCH_1}" " COST ${CMAKE_MATCH_2}")
  endif()
endforeach()
set(_text "# Written by cmake/BrelixTestDiscoveryScript.cmake from ${_exe_name} --gtest_list_tests\n")
foreach(_suite IN LISTS _suites)
  if(_has_${_suite})
    set(_name "${_layer}:${_suite}")
    string(APPEND _text
      "add_test([==[${_name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${_suite}.*-*.KnownFault_*]==])\n"
      "set_tests_properties([==[${_name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
      " LABELS [==[${TEST_LABELS}]==]${_env}${_cost_${_name}})\n")
  endif()
  foreach(_test IN LISTS _known_${_suite})
    set(_name "${_layer}:${_suite}.${_test}")
    string(APPEND _text
      "add_test([==[${_name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${_suite}.${_test}]==])\n"
      "set_tests_properties([==[${_name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
      " LABELS [==[${TEST_LABELS};known-fault]==]${_env})\n")
  endforeach()
endforeach()
file(WRITE ${TEST_OUTPUT} "${_text}")
