# The source types a stage planner takes per operation: Snapshot of an
# 80-type store plus For over 40 sources, against reading and decoding the
# store file alone, Google Benchmark.
add_executable(sourcetypes_bench ${CMAKE_CURRENT_LIST_DIR}/sourcetypes_bench.cpp)
target_link_libraries(sourcetypes_bench PRIVATE tovanel::sourcetypes fmt::fmt benchmark::benchmark)
