# The rooms view on a console-sized cache with a band file and a venue,
# against one build of the console model (Google Benchmark).
add_executable(rooms_bench ${CMAKE_CURRENT_LIST_DIR}/rooms_bench.cpp)
target_link_libraries(rooms_bench PRIVATE bench_stage_fixture tovanel::stage tovanel::stage_floor tovanel::stage_rooms
                      tovanel::state tovanel::assistant fmt::fmt benchmark::benchmark)
