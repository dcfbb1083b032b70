# A handoff phone's state read on a 20,000-entry journal against the same
# read on an empty one (Google Benchmark).
add_executable(handoff_bench ${CMAKE_CURRENT_LIST_DIR}/handoff_bench.cpp)
target_link_libraries(handoff_bench PRIVATE bench_stage_fixture tovanel::handoff_web tovanel::admin tovanel::handoff
  tovanel::assistant tovanel::httpd fmt::fmt benchmark::benchmark)
