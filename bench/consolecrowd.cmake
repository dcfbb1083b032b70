# A crowd at the browser console of a running engine: 500 WebSocket opens
# from one login under 1,024 descriptors with a page meanwhile, and a logout
# with its sessions open (bench/console_crowd.sh runs it).
add_executable(consolecrowd_bench ${CMAKE_CURRENT_LIST_DIR}/consolecrowd_bench.cpp)
target_link_libraries(consolecrowd_bench PRIVATE tovanel::httpd tovanel::base Boost::headers nlohmann_json::nlohmann_json
  fmt::fmt)
