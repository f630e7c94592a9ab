# Each public header compiles on its own under C++20; under C++17 all of them
# together give one clear message, not a page of errors about std::span.
# Run with -DCXX=<compiler> -DINCLUDE_DIR=<client/include> -DWORK_DIR=<dir>.
file(GLOB Headers RELATIVE ${INCLUDE_DIR} ${INCLUDE_DIR}/pagvela/*.h)
set(All "")
foreach(Header IN LISTS Headers)
  string(MAKE_C_IDENTIFIER ${Header} Name)
  file(WRITE ${WORK_DIR}/${Name}.cpp "#include <${Header}>\n")
  execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only -I${INCLUDE_DIR} ${WORK_DIR}/${Name}.cpp
                  RESULT_VARIABLE Rc ERROR_VARIABLE Out)
  if(NOT Rc EQUAL 0)
    message(FATAL_ERROR "${Header} does not compile on its own:\n${Out}")
  endif()
  string(APPEND All "#include <${Header}>\n")
endforeach()
file(WRITE ${WORK_DIR}/all.cpp "${All}")
execute_process(COMMAND ${CXX} -std=c++17 -fsyntax-only -I${INCLUDE_DIR} ${WORK_DIR}/all.cpp
                RESULT_VARIABLE Rc ERROR_VARIABLE Out)
string(REGEX MATCHALL "error:" Errors "${Out}")
list(LENGTH Errors Count)
if(Rc EQUAL 0 OR NOT Count EQUAL 1 OR NOT Out MATCHES "pagvela needs C\\+\\+20")
  message(FATAL_ERROR "under C++17, expected one \"pagvela needs C++20\", got:\n${Out}")
endif()
