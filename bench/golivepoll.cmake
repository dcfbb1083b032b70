# The Go Live view every open page polls, with a point due on a 40-step
# service and a console-sized cache, against the same view with nothing due
# (Google Benchmark).
add_executable(golivepoll_bench ${CMAKE_CURRENT_LIST_DIR}/golivepoll_bench.cpp)
target_link_libraries(golivepoll_bench PRIVATE bench_stage_fixture tovanel::golive_web tovanel::serviceplan
                      tovanel::stage tovanel::httpd tovanel::state tovanel::assistant fmt::fmt benchmark::benchmark)
