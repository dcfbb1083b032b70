# One feedback detector's frame against the hop it has to keep up with.
add_executable(detector_bench ${CMAKE_CURRENT_LIST_DIR}/detector_bench.cpp)
target_link_libraries(detector_bench PRIVATE tovanel::detector benchmark::benchmark)
