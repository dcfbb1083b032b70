# The floorplan page's gear save: SetFloorItems with 400 items on a list of
# 20 venues, against writing venues.json alone, Google Benchmark.
add_executable(stage_bench ${CMAKE_CURRENT_LIST_DIR}/stage_bench.cpp)
target_link_libraries(stage_bench PRIVATE tovanel::stage tovanel::stage_floor fmt::fmt benchmark::benchmark)
