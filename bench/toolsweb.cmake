# The comparison of a console-sized backup with the state cache, against one
# flattening of the backup, and the signal chain route against one chain of
# the console model (Google Benchmark).
add_executable(toolsweb_bench ${CMAKE_CURRENT_LIST_DIR}/toolsweb_bench.cpp)
target_link_libraries(toolsweb_bench PRIVATE tovanel::assistant_web tovanel::console_web tovanel::wingsim tovanel::wing benchmark::benchmark)
