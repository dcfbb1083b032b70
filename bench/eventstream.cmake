# The live event stream for many pages: 100 to 1,000 pages at 1,000 events a
# second (delivered, latency p50 and p99, the fan-out's processor time), and
# an engine's memory after 300 pages have come and gone
# (bench/stream_memory.sh).
add_executable(eventstream_bench ${CMAKE_CURRENT_LIST_DIR}/eventstream_bench.cpp)
target_link_libraries(eventstream_bench PRIVATE tovanel::admin tovanel::monitor tovanel::osc tovanel::base fmt::fmt)
