# Opening a planned show: from OpenSession to the first full read of the
# show's simulated console by its own engine core, against the engine's own
# start to its first full read (bench/engine_bench.baseline).
add_executable(opensession_bench ${CMAKE_CURRENT_LIST_DIR}/opensession_bench.cpp)
target_link_libraries(opensession_bench PRIVATE tovanel::app tovanel::wingsim)
target_compile_definitions(opensession_bench PRIVATE TOVANEL_BASELINE="${CMAKE_CURRENT_LIST_DIR}/engine_bench.baseline")
