# Wraps a module's help file as the C++ string literal that the oct-file's
# help text is made from (host/gateway.cpp).
# Usage: cmake -DIN=<name>.m -DOUT=<file> -P embed_help.cmake
file(READ ${IN} text)
file(WRITE ${OUT} "// Generated from ${IN}.\nstatic const char fieldsweep_module_help_source[] = R\"fieldsweep_help(${text})fieldsweep_help\";\n")
