# The simulated console answering reads and node dumps on loopback, with one
# and four clients, against the 50,000 reads a second it must sustain; and a
# capture of its whole tree against the read rate at one request in flight.
add_executable(wingsim_bench ${CMAKE_CURRENT_LIST_DIR}/wingsim_bench.cpp)
target_link_libraries(wingsim_bench PRIVATE tovanel::wingsim)
