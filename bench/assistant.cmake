# The console read model built from a full console's values (the
# simulator's built-in tree, as is and dressed up as a busy show), and
# look-ups over it, against the 1 ms each must stay under (Google Benchmark).
add_executable(assistant_bench ${CMAKE_CURRENT_LIST_DIR}/assistant_bench.cpp)
target_link_libraries(assistant_bench PRIVATE tovanel::assistant tovanel::wingsim tovanel::wing tovanel::osc
  fmt::fmt benchmark::benchmark)
