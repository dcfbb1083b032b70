# An app restarting on a computer that holds its whole share of the OSC
# relay's slots: new sockets from that address answered while its old
# sessions are quiet past the grace, against a 100 ms goal (Google Benchmark).
add_executable(relayshare_bench ${CMAKE_CURRENT_LIST_DIR}/relayshare_bench.cpp)
target_link_libraries(relayshare_bench PRIVATE tovanel::relay tovanel::testkit fmt::fmt benchmark::benchmark)
