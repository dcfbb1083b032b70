# Floorplan photo intake: preparing a 6000 × 4000 JPEG with orientation 8
# against libjpeg decoding and encoding the same picture, and cleaning a
# 4096 × 3072 photo for sharing against the same pair, Google Benchmark.
add_executable(photo_bench ${CMAKE_CURRENT_LIST_DIR}/photo_bench.cpp)
target_link_libraries(photo_bench PRIVATE tovanel::stage tovanel::stage_floor tovanel::planshare benchmark::benchmark)
