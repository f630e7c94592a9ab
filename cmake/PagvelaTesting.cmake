# The one way a test program is made, for every area under tests/:
#
#   pagvela_add_test(NAME
#     [OWN_MAIN]                 the sources define main(); no gtest_main
#     [LIBRARIES target...]      what the tests link besides GoogleTest
#     [INCLUDES dir...]          more include directories
#     [DEFINITIONS def...]       compile definitions
#     [DEPENDS target...]        programs the tests run, built first
#     [TIMEOUT seconds]          per test (default 300)
#     [TEST_PREFIX prefix]       in front of every test name
#     [ENVIRONMENT var=value]    set for every test
#     SOURCES file...)
#
# The program gets the project's warnings and the tests directory on its
# include path, so shared helpers are included as "support/X.h"; every test in
# it is registered with ctest.

include(GoogleTest)

function(pagvela_add_test Name)
  cmake_parse_arguments(PARSE_ARGV 1 Arg "OWN_MAIN" "TIMEOUT;TEST_PREFIX;ENVIRONMENT"
    "LIBRARIES;INCLUDES;DEFINITIONS;DEPENDS;SOURCES")
  if(Arg_UNPARSED_ARGUMENTS OR NOT Arg_SOURCES)
    message(FATAL_ERROR "pagvela_add_test(${Name}): no SOURCES, or unknown ${Arg_UNPARSED_ARGUMENTS}")
  endif()

  add_executable(${Name} ${Arg_SOURCES})
  target_link_libraries(${Name} PRIVATE ${Arg_LIBRARIES} GTest::gtest)
  if(NOT Arg_OWN_MAIN)
    target_link_libraries(${Name} PRIVATE GTest::gtest_main)
  endif()
  target_include_directories(${Name} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tests
    ${Arg_INCLUDES})
  target_compile_definitions(${Name} PRIVATE ${Arg_DEFINITIONS})
  if(Arg_DEPENDS)
    add_dependencies(${Name} ${Arg_DEPENDS})
  endif()
  pagvela_warnings(${Name})

  if(NOT Arg_TIMEOUT)
    set(Arg_TIMEOUT 300)
  endif()
  set(Discovery DISCOVERY_TIMEOUT 60)
  if(Arg_TEST_PREFIX)
    list(APPEND Discovery TEST_PREFIX ${Arg_TEST_PREFIX})
  endif()
  set(Properties TIMEOUT ${Arg_TIMEOUT})
  if(Arg_ENVIRONMENT)
    list(APPEND Properties ENVIRONMENT ${Arg_ENVIRONMENT})
  endif()
  gtest_discover_tests(${Name} ${Discovery} PROPERTIES ${Properties})
endfunction()
