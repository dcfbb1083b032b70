# The Channel Strips page's read for 40 channels on a console-sized cache,
# against one read of the same channels (Google Benchmark).
add_executable(strips_bench ${CMAKE_CURRENT_LIST_DIR}/strips_bench.cpp)
target_link_libraries(strips_bench PRIVATE bench_stage_fixture tovanel::stage_routing_web tovanel::admin tovanel::httpd
                      tovanel::stage tovanel::stage_views fmt::fmt benchmark::benchmark)
