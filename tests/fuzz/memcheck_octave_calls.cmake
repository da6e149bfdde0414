# Runs decoded calls of the modules in Octave under valgrind's memcheck.
# Fails on any memcheck error (an invalid read or write, a use of an
# uninitialised value, a bad free) and on any definitely lost block with a
# frame of ours in its allocation stack (a module file, or fieldsweep code);
# Octave's own start-up leaks are its own.
# -DVALGRIND, -DTIMEOUT, -DPROGRAM, -DMODULE_DIR, -DMODULES (a list), -DCALLS, -DLOG.
execute_process(COMMAND ${TIMEOUT} -k 5 900 ${VALGRIND} --tool=memcheck --leak-check=full --show-leak-kinds=definite
                        --errors-for-leak-kinds=none --error-exitcode=99 --num-callers=40 --log-file=${LOG}
                        ${PROGRAM} check ${MODULE_DIR} ${CALLS} 3 ${MODULES}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message("${output}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "exit ${status} under memcheck (99: memcheck errors, in ${LOG})\n${errors}")
endif()

file(STRINGS ${LOG} lines)
set(record)
set(ours)
foreach(line IN LISTS lines)
  if(line MATCHES "definitely lost in loss record")
    set(record "${line}")
  elseif(record)
    if(line MATCHES "^==[0-9]+== *$")
      if(record MATCHES "\\.oct\\)|\\.mex\\)|fieldsweep::")
        string(APPEND ours "${record}\n\n")
      endif()
      set(record)
    else()
      string(APPEND record "\n${line}")
    endif()
  endif()
endforeach()
if(ours)
  message(FATAL_ERROR "definitely lost blocks allocated in our frames:\n${ours}")
endif()
