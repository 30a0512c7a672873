# Runs Doxygen over the installed headers and fails on any warning: every
# public member needs its one-sentence contract (a /// line above it), and
# what the comments say must be well-formed Doxygen.
#   cmake -DDOXYGEN=... -DDOXYFILE=... -DWARNINGS=... -P check-docs.cmake
file(REMOVE ${WARNINGS})
execute_process(COMMAND ${DOXYGEN} ${DOXYFILE} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "doxygen failed (${rc}):\n${out}${err}")
endif()
if(EXISTS ${WARNINGS})
  file(READ ${WARNINGS} warnings)
endif()
if(NOT "${warnings}${err}" STREQUAL "")
  message(FATAL_ERROR "Doxygen warns about the public headers; document each member named:\n${warnings}${err}")
endif()
message(STATUS "the API reference builds without warnings")
