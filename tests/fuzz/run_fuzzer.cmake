# Runs one fuzz target from its seeds in a fresh work folder; fails on any
# report. -DFUZZER, -DRUNS, -DSEEDS, -DDICTIONARY, -DWORK.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/artifacts)
execute_process(COMMAND ${FUZZER} -seed=1 -runs=${RUNS} -max_total_time=300 -timeout=10 -dict=${DICTIONARY}
                        -artifact_prefix=${WORK}/artifacts/ -print_final_stats=1 ${WORK}/corpus ${SEEDS}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(GLOB artifacts ${WORK}/artifacts/*)
  message(FATAL_ERROR "${FUZZER} reported a fault (exit ${status}); reproducer: ${artifacts}")
endif()
