# The signal chain route against one chain of the console model, on the
# simulator's full console (Google Benchmark).
add_executable(assistantweb_bench ${CMAKE_CURRENT_LIST_DIR}/assistantweb_bench.cpp)
target_link_libraries(assistantweb_bench PRIVATE tovanel::assistant_web tovanel::wingsim tovanel::wing benchmark::benchmark)
