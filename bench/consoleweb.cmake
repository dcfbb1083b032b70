# The comparison of a console-sized backup with the state cache, against one
# flattening of the backup (Google Benchmark).
add_executable(consoleweb_bench ${CMAKE_CURRENT_LIST_DIR}/consoleweb_bench.cpp)
target_link_libraries(consoleweb_bench PRIVATE tovanel::console_web benchmark::benchmark)
