# The changeover page's read (GET /api/changeover) on the simulator's full
# tree with a house backup 3,000 settings away, against the console
# adapter's comparison with that backup alone (Google Benchmark).
add_executable(showweb_bench ${CMAKE_CURRENT_LIST_DIR}/showweb_bench.cpp)
target_link_libraries(showweb_bench PRIVATE tovanel::changeover_web tovanel::changeover tovanel::console tovanel::stage
  tovanel::assistant tovanel::state tovanel::wingsim tovanel::httpd benchmark::benchmark)
