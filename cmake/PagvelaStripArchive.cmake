# Run by cpack between installing the components and making the packages
# (CPACK_PRE_BUILD_SCRIPTS): drops the debug information of the static archive
# in the -dev package. A shared build installs no archive; its library goes
# through the -dbgsym step instead.
set(Archive "${CPACK_TEMPORARY_DIRECTORY}/${CPACK_PAGVELA_DEV_LIBDIR}/libpagvela.a")
if(EXISTS "${Archive}")
  execute_process(COMMAND "${CPACK_PAGVELA_STRIP}" --strip-debug --enable-deterministic-archives
                          "${Archive}"
                  RESULT_VARIABLE Result)
  if(NOT Result EQUAL 0)
    message(FATAL_ERROR "strip ${Archive} failed: ${Result}")
  endif()
endif()
