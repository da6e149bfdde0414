# The fuzz configuration (build/fuzz), for cmake -C: clang with libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer; the fuzz targets alone.
set(CMAKE_CXX_COMPILER clang++ CACHE STRING "")
set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "")
set(FIELDSWEEP_FUZZ ON CACHE BOOL "")
set(FIELDSWEEP_TESTS OFF CACHE BOOL "")
set(FIELDSWEEP_BENCHMARKS OFF CACHE BOOL "")
