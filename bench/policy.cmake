# Access decisions with clamping against decoding the same OSC message.
add_executable(policy_bench ${CMAKE_CURRENT_LIST_DIR}/policy_bench.cpp)
target_link_libraries(policy_bench PRIVATE tovanel::policy tovanel::osc benchmark::benchmark)
