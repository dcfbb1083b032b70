# The OSC relay on loopback: decided messages per second with a policy of 20
# roles, and the latency it adds per round trip against a direct round trip
# and against socat as a plain UDP forwarder (Debian package socat).
add_executable(relay_bench ${CMAKE_CURRENT_LIST_DIR}/relay_bench.cpp)
target_link_libraries(relay_bench PRIVATE tovanel::relay tovanel::testkit tovanel::policy fmt::fmt)
