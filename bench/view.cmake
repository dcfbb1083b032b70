# The Stage page's view and strip list for 40 channels on a console-sized
# cache, against one build of the console model (Google Benchmark).
add_executable(view_bench ${CMAKE_CURRENT_LIST_DIR}/view_bench.cpp)
target_link_libraries(view_bench PRIVATE bench_stage_fixture tovanel::stage tovanel::stage_floor tovanel::stage_patch tovanel::stage_views tovanel::state
                      tovanel::assistant fmt::fmt benchmark::benchmark)
