# picswap_soname(<variable> <library file>): the name the dynamic loader knows
# <library file> by (its SONAME), for a library the program opens itself when
# it first needs it instead of linking it.
function(picswap_soname variable library)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${library}
                  OUTPUT_VARIABLE headers RESULT_VARIABLE failed ERROR_VARIABLE problem)
  string(REGEX MATCH "SONAME +([^ \n]+)" found "${headers}")
  if(failed OR NOT found)
    message(FATAL_ERROR "Cannot read the SONAME of ${library}: ${problem}")
  endif()
  set(${variable} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
