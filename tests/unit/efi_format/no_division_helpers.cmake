# Fails when an image object of the console calls a division helper: the
# image runs on processors without a divide instruction, and the formatter
# produces its digits by multiplications and shifts instead.
foreach(object ${OBJECTS})
  execute_process(COMMAND ${NM} --undefined-only ${object} OUTPUT_VARIABLE undefined RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${object}")
  endif()
  if(undefined MATCHES "__aeabi_[a-z]*div")
    message(FATAL_ERROR "${object} calls a division helper:\n${undefined}")
  endif()
endforeach()
