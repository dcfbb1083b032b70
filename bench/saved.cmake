# Saved plan versions: listing 50 floorplan versions that embed 40 MB
# photos against listing 50 without photos, Google Benchmark.
add_executable(saved_bench ${CMAKE_CURRENT_LIST_DIR}/saved_bench.cpp)
target_link_libraries(saved_bench PRIVATE tovanel::stage tovanel::stage_floor benchmark::benchmark)
