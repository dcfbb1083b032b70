# Problem reports and the scrubber: the preview a tester waits for, built
# from a full recent log, and a stack scrubbed with many learned names.
add_executable(reports_bench ${CMAKE_CURRENT_LIST_DIR}/reports_bench.cpp)
target_link_libraries(reports_bench PRIVATE tovanel::betareport tovanel::telemetry fmt::fmt benchmark::benchmark)
