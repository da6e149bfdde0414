// An Octave interpreter inside a benchmark program, so that a module and
// what it is measured against are called the same way, in one process.
#pragma once

#include <octave/oct.h>
#include <octave/interpreter.h>
#include <octave/parse.h>

#include <cstdio>
#include <initializer_list>

namespace fieldsweep::bench {

// Starts `interpreter` without history or start-up files and adds the
// folders to its path; false, with a message, if it does not start.
inline bool start_octave(octave::interpreter& interpreter, std::initializer_list<const char*> folders) {
    interpreter.initialize_history(false);
    interpreter.read_init_files(false);
    if (interpreter.execute() != 0) {
        std::fprintf(stderr, "the Octave interpreter did not start\n");
        return false;
    }
    for (const char* folder : folders) octave::feval("addpath", octave_value_list(octave_value(folder)), 0);
    return true;
}

}  // namespace fieldsweep::bench
