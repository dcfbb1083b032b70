# The floorplan page's view on a console-sized cache with 40 sources on 4
# stage boxes, against one build of the console model (Google Benchmark).
add_executable(floorview_bench ${CMAKE_CURRENT_LIST_DIR}/floorview_bench.cpp)
target_link_libraries(floorview_bench PRIVATE bench_stage_fixture tovanel::stage tovanel::stage_floor tovanel::stage_views tovanel::state tovanel::assistant fmt::fmt
                      benchmark::benchmark)
