# Checks a Linux module's dynamic symbols: it defines only mexFunction, bound
# to the version MEX, and the absolute version symbol MEX; it takes from the
# host nothing but the listed functions.
# Usage: cmake -DNM=<nm> -DMODULE=<file> -DHOST_LIBRARIES=<libmx;libmex>
#              -DHOST_FUNCTIONS=<a;b;...> -P check_module_symbols.cmake
cmake_minimum_required(VERSION 3.18)
execute_process(COMMAND ${NM} -D --defined-only ${MODULE} OUTPUT_VARIABLE defined RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[A-Za-z] [^\n]+" defined_symbols "${defined}")
list(SORT defined_symbols)
set(expected_defined "A MEX" "T mexFunction@@MEX")
if(NOT defined_symbols STREQUAL expected_defined)
  message(FATAL_ERROR "${MODULE} defines: ${defined_symbols}\nexpected: ${expected_defined}")
endif()

# What the host libraries define.
set(host_defines)
foreach(library ${HOST_LIBRARIES})
  execute_process(COMMAND ${NM} -D --defined-only ${library} OUTPUT_VARIABLE library_symbols)
  string(REGEX MATCHALL "[A-Za-z] [^\n]+" entries "${library_symbols}")
  foreach(entry ${entries})
    string(REGEX REPLACE "^[A-Za-z] ([^@]+).*" "\\1" name "${entry}")
    list(APPEND host_defines ${name})
  endforeach()
endforeach()

execute_process(COMMAND ${NM} -D --undefined-only ${MODULE} OUTPUT_VARIABLE undefined)
string(REGEX MATCHALL "U [^\n]+" imports "${undefined}")
set(host_imports)
foreach(entry ${imports})
  string(REGEX REPLACE "^U ([^@]+).*" "\\1" name "${entry}")
  if(name IN_LIST host_defines)
    list(APPEND host_imports ${name})
  endif()
endforeach()
list(SORT host_imports)
list(SORT HOST_FUNCTIONS)
if(NOT host_imports STREQUAL HOST_FUNCTIONS)
  message(FATAL_ERROR "${MODULE} imports from the host: ${host_imports}\nexpected: ${HOST_FUNCTIONS}")
endif()
message(STATUS "${MODULE}: exports ${defined_symbols}; imports ${host_imports}")
