# A Go Live cue with a lead switch on a console-sized cache with a band of
# 40 inputs, against one build of the console model (Google Benchmark).
add_executable(golive_bench ${CMAKE_CURRENT_LIST_DIR}/golive_bench.cpp)
target_link_libraries(golive_bench PRIVATE bench_stage_fixture tovanel::stage tovanel::stage_goplan tovanel::state
                      tovanel::assistant fmt::fmt benchmark::benchmark)
