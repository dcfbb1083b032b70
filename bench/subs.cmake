# The subscription hub's fan-out: events a second decoded and delivered to 1,
# 10 and 50 subscribers, and the latency it adds between a console datagram
# and a subscriber's datagram on loopback.
add_executable(subs_bench ${CMAKE_CURRENT_LIST_DIR}/subs_bench.cpp)
target_link_libraries(subs_bench PRIVATE tovanel::subs fmt::fmt)
