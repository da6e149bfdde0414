// Writes what the Linux build of the sweep core gives, with the Windows forms,
// for the sweeps on which the Windows modules are compared with it.
// Usage: write_linux_sweeps <file>
#include <cstdio>

#include "tests/windows/linux_comparison.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <file>\n", argv[0]);
        return 2;
    }
    std::FILE* file = std::fopen(argv[1], "w");
    if (file == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    using namespace fieldsweep::testing;
    for (const LinuxComparison& comparison : linux_comparisons())
        write_record(file, comparison.module, windows_form_sweep(comparison));
    return std::fclose(file) == 0 ? 0 : 1;
}
