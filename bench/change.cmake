# The change service against its speed goals: one fader change against the
# simulator next to its floor, a journal addition at 10,000 entries, and
# the newest entry's id read while saves run (Google Benchmark).
add_executable(change_bench ${CMAKE_CURRENT_LIST_DIR}/change_bench.cpp)
target_link_libraries(change_bench PRIVATE tovanel::assistant tovanel::wingsim tovanel::console tovanel::state
  fmt::fmt benchmark::benchmark)
