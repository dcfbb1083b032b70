# A phone's handoff read relayed through the mock cloud service on loopback
# against the same read sent to the engine directly (requests a second).
add_executable(cloudlink_bench ${CMAKE_CURRENT_LIST_DIR}/cloudlink_bench.cpp)
target_link_libraries(cloudlink_bench PRIVATE tovanel::cloud tovanel::httpd fmt::fmt)
