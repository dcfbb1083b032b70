# A crowd of pages opening the event stream of a running engine at once:
# when each connects and gets its first byte, and the events every page
# gets after (bench/stream_crowd.sh runs it).
add_executable(streamcrowd_bench ${CMAKE_CURRENT_LIST_DIR}/streamcrowd_bench.cpp)
target_link_libraries(streamcrowd_bench PRIVATE tovanel::httpd tovanel::base fmt::fmt)
