# The console set-up plan of a 40-input band with its starting treatments on
# a console-sized cache, against one build of the console model (Google
# Benchmark).
add_executable(setup_bench ${CMAKE_CURRENT_LIST_DIR}/setup_bench.cpp)
target_link_libraries(setup_bench PRIVATE bench_stage_fixture tovanel::stage tovanel::stage_patch tovanel::stage_soundcheck
                      tovanel::state tovanel::assistant fmt::fmt benchmark::benchmark)
