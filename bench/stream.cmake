# The OSC relay while monitor pages follow the live event stream: relay loss
# and read latency at 30,000 messages a second with 0 to 200 open streams,
# a soak with 64 apps and 20 streams (resident memory), and a flood from 64
# apps (messages a second before the receive buffer overflows).
add_executable(stream_bench ${CMAKE_CURRENT_LIST_DIR}/stream_bench.cpp)
target_link_libraries(stream_bench PRIVATE tovanel::admin tovanel::httpd tovanel::monitor tovanel::relay
                                           tovanel::testkit fmt::fmt)
