# The events store's write after a live action: UpdateLive on a full
# events.json against base::WriteFileAtomic of the same bytes, Google Benchmark.
add_executable(eventplan_bench ${CMAKE_CURRENT_LIST_DIR}/eventplan_bench.cpp)
target_link_libraries(eventplan_bench PRIVATE tovanel::eventplan fmt::fmt benchmark::benchmark)
