# An events GO on the simulator, from the request to the simulator holding
# the value, planned ahead and planned when pressed, against one bare set in
# the same run.
add_executable(eventgo_bench ${CMAKE_CURRENT_LIST_DIR}/eventgo_bench.cpp)
target_link_libraries(eventgo_bench PRIVATE tovanel::eventplan tovanel::stage tovanel::assistant tovanel::console
  tovanel::osc tovanel::state tovanel::wingsim tovanel::base fmt::fmt)
