# The changeover plan with its five previews for a 48-input act on a
# console-sized cache, against one whole-console diff of the same two
# states (Google Benchmark).
add_executable(changeover_bench ${CMAKE_CURRENT_LIST_DIR}/changeover_bench.cpp)
target_link_libraries(changeover_bench PRIVATE bench_stage_fixture tovanel::changeover tovanel::assistant
                      tovanel::state fmt::fmt benchmark::benchmark)
