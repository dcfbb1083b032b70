# The undo journal over a season of shows: a set with a 20 MB journal next
# to one with an empty journal, and the memory after 20 sets (ratios).
add_executable(journal_bench ${CMAKE_CURRENT_LIST_DIR}/journal_bench.cpp)
target_link_libraries(journal_bench PRIVATE tovanel::assistant tovanel::wingsim tovanel::console tovanel::state
  fmt::fmt)
