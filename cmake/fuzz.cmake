# trajet_add_fuzzer(NAME SOURCE MAX_LEN LIBRARIES...): a libFuzzer target and
# a CTest test that runs it for TRAJET_FUZZ_SECONDS from the seeds in
# corpus/NAME beside SOURCE. New inputs go to the build tree; an input that
# breaks a property is written there as crash-*, and the test fails.
# The fuzz preset sets 60 at every configure, so a longer run asked for on
# the command line does not stay for the next workflow run.
set(TRAJET_FUZZ_SECONDS 60 CACHE STRING "How long each fuzz test runs")

function(trajet_add_fuzzer name source max_len)
    add_executable(${name}_fuzz ${source})
    target_link_libraries(${name}_fuzz PRIVATE ${ARGN})
    target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
    set(found ${CMAKE_CURRENT_BINARY_DIR}/corpus/${name})
    file(MAKE_DIRECTORY ${found})
    add_test(NAME fuzz.${name}
        COMMAND ${name}_fuzz -max_total_time=${TRAJET_FUZZ_SECONDS} -max_len=${max_len} -print_final_stats=1
                -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/ ${found} ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
    # Time to start, to read the seeds and to write a finding, beyond the run.
    math(EXPR timeout "${TRAJET_FUZZ_SECONDS} + 300")
    set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT ${timeout} ${TRAJET_TEST_SLOT})
endfunction()
