# Runs one fuzz target for a bounded time on a fresh copy of its seed corpus. What it adds to the
# corpus and any input that fails (crash, sanitizer report, leak, time-out, memory limit) are
# written under WORK, never into the source tree.
#   cmake -DFUZZER=<program> -DSEEDS=<seed folder> -DWORK=<folder> -DSECONDS=<n>
#         -DTIMEOUT=<s> -DRSS_MB=<n> -P run_fuzzer.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/corpus" "${WORK}/artifacts")
file(COPY "${SEEDS}/" DESTINATION "${WORK}/corpus")
execute_process(
  COMMAND "${FUZZER}" -max_total_time=${SECONDS} -timeout=${TIMEOUT} -rss_limit_mb=${RSS_MB}
          -artifact_prefix=${WORK}/artifacts/ -print_final_stats=1 "${WORK}/corpus"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(GLOB found "${WORK}/artifacts/*")
  message(FATAL_ERROR "${FUZZER} failed (${result}); the input it kept: ${found}\n"
                      "Reproduce with: ${FUZZER} <input>")
endif()
