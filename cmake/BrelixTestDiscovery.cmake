# brelix_discover_tests(<target> LABELS <labels>... [ENVIRONMENT <VAR=value>...])
#
# Registers the GoogleTest executable <target> with CTest, one CTest test per
# gtest test suite (fixture), so the process start is paid once per suite:
#
#   <layer>:<Suite>                 runs --gtest_filter=<Suite>.* except the
#                                   suite's known faults
#   <layer>:<Suite>.KnownFault_<X>  one CTest test per known fault, labelled
#                                   `known-fault` besides <labels>
#
# A known fault is a gtest test whose name starts with `KnownFault_`: a fault
# found and not fixed yet, written as a test that fails until it is fixed.
# Renaming the test (dropping the prefix) makes it an ordinary test of its
# suite again. DISABLED_ tests are never registered (they are helpers run as
# child programs, see tests/firebird/ZQNChildProgram.h).
#
# The list BRELIX_TEST_COSTS (<name>=<seconds>..., set where this is called)
# gives the CTest COST of suites known to run long (<name> as above,
# <seconds> about what it takes in the sanitizer build): CTest starts tests
# in descending order of cost, so in a fresh build folder, which has no
# timings of an earlier run yet, the longest suites start first instead of
# being left to run alone at the end.
#
# The test list is read from the built executable (--gtest_list_tests) after
# every build, like gtest_discover_tests does, so new tests appear without
# configuring again.
set(BRELIX_TEST_DISCOVERY_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/BrelixTestDiscoveryScript.cmake)

function(brelix_discover_tests target)
  cmake_parse_arguments(ARG "" "" "LABELS;ENVIRONMENT" ${ARGN})
  set(_dir ${CMAKE_CURRENT_BINARY_DIR})
  set(_settings ${_dir}/${target}_discovery_settings.cmake)
  set(_tests ${_dir}/${target}_tests.cmake)
  set(_include ${_dir}/${target}_include.cmake)
  file(GENERATE OUTPUT ${_settings} CONTENT
"set(TEST_EXECUTABLE [==[$<TARGET_FILE:${target}>]==])
set(TEST_WORKING_DIR [==[${_dir}]==])
set(TEST_LABELS [==[${ARG_LABELS}]==])
set(TEST_ENVIRONMENT [==[${ARG_ENVIRONMENT}]==])
set(TEST_COSTS [==[${BRELIX_TEST_COSTS}]==])
set(TEST_OUTPUT [==[${_tests}]==])
")
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS ${_tests}
    COMMAND ${CMAKE_COMMAND} -D SETTINGS=${_settings} -P ${BRELIX_TEST_DISCOVERY_SCRIPT}
    VERBATIM)
  file(WRITE ${_include}
"if(EXISTS [==[${_tests}]==])
  include([==[${_tests}]==])
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_include})
endfunction()
