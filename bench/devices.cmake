# One pass of the device watch on a console-sized cache, the fake console
# answering the status reads, against one fresh read of the device status
# (Google Benchmark).
add_executable(devices_bench ${CMAKE_CURRENT_LIST_DIR}/devices_bench.cpp)
target_link_libraries(devices_bench PRIVATE bench_stage_fixture tovanel::stage tovanel::stage_devices tovanel::stage_patch
                      tovanel::console tovanel::testkit tovanel::assistant fmt::fmt benchmark::benchmark)
