# The Mixes page on a console-sized cache with a band file and a venue,
# against one build of the console model (Google Benchmark).
add_executable(mixes_bench ${CMAKE_CURRENT_LIST_DIR}/mixes_bench.cpp)
target_link_libraries(mixes_bench PRIVATE bench_stage_fixture tovanel::stage tovanel::stage_floor tovanel::stage_mixes
                      tovanel::state tovanel::assistant fmt::fmt benchmark::benchmark)
