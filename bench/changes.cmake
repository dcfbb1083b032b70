# The Recent changes page's read on a journal whose newest entry holds 3,000
# changes, against the history tool's answer for the same journal (Google
# Benchmark).
add_executable(changes_bench ${CMAKE_CURRENT_LIST_DIR}/changes_bench.cpp)
target_link_libraries(changes_bench PRIVATE bench_stage_fixture tovanel::app tovanel::admin tovanel::assistant tovanel::assistant_web
  tovanel::mcp tovanel::httpd fmt::fmt benchmark::benchmark)
