# The comparison of a console-sized backup with the state cache, against one
# flattening of the backup (Google Benchmark).
add_executable(toolsweb_bench ${CMAKE_CURRENT_LIST_DIR}/toolsweb_bench.cpp)
target_link_libraries(toolsweb_bench PRIVATE tovanel::toolsweb benchmark::benchmark)
