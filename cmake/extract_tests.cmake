# Writes the test blocks of a module's help file (the %! lines that follow
# its help text) to the file beside the oct-file in which "test <name>"
# finds them; empty when there are none.
# Usage: cmake -DIN=<name>.m -DOUT=<name>.cpp-tst -P extract_tests.cmake
file(READ ${IN} text)
string(FIND "${text}" "\n%!" start)
set(tests "")
if(start GREATER -1)
  math(EXPR start "${start} + 1")
  string(SUBSTRING "${text}" ${start} -1 tests)
endif()
file(WRITE ${OUT} "${tests}")
