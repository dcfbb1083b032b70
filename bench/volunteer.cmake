# The volunteer-mix view of the house and one talking step on a
# console-sized cache, against one build of the console model (Google
# Benchmark).
add_executable(volunteer_bench ${CMAKE_CURRENT_LIST_DIR}/volunteer_bench.cpp)
target_link_libraries(volunteer_bench PRIVATE bench_stage_fixture tovanel::stage tovanel::stage_volunteer tovanel::state
                      tovanel::assistant fmt::fmt benchmark::benchmark)
