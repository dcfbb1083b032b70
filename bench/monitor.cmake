# The session monitor's cost on the relays' message path (Monitor::OSC with 0
# to 4 pages reading its ring meanwhile, allowed and denied) against copying
# the report, and the audit log's line against encoding it alone.
add_executable(monitor_bench ${CMAKE_CURRENT_LIST_DIR}/monitor_bench.cpp)
target_link_libraries(monitor_bench PRIVATE tovanel::monitor tovanel::audit benchmark::benchmark)
