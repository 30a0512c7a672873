# The extractor lists exactly the messages the fixture holds.
execute_process(COMMAND ${PYTHON} ${SCRIPT} list ${FIXTURE}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
file(READ ${FIXTURE}/expected.txt expected)
if(NOT rc EQUAL 0 OR NOT out STREQUAL expected)
  message(FATAL_ERROR "messages.py list (exit ${rc}):\n${out}${err}\nexpected:\n${expected}")
endif()
