# The state cache (events a second, memory for 30,000 parameters) and a full
# tree read of a 6,000-node fake console against its pacing floor, and the
# state page's queries of a 30,336-value cache (Google Benchmark).
add_executable(state_bench ${CMAKE_CURRENT_LIST_DIR}/state_bench.cpp)
target_link_libraries(state_bench PRIVATE tovanel::state tovanel::testkit fmt::fmt benchmark::benchmark)
