# scripts/run.sh driven as a newcomer runs it (tests/run/run_test.sh): with
# the engine of this build, in a network of the test's own.
add_test(NAME run_script
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/run/run_test.sh $<TARGET_FILE:tovanel-engine> ${PROJECT_SOURCE_DIR}
          ${CMAKE_CURRENT_BINARY_DIR}/run_script)
set_tests_properties(run_script PROPERTIES LABELS e2e TIMEOUT 600 SKIP_RETURN_CODE 77)
