# GO and Back pressed mid-show: an OSC GO of a 20-fader snap macro through the
# engine's own core and relay, against the same 20 writes sent straight to
# the simulator; Back on a library of a 10,000-step macro against one of a
# 20-step macro (Google Benchmark).
add_executable(macros_bench ${CMAKE_CURRENT_LIST_DIR}/macros_bench.cpp)
target_link_libraries(macros_bench PRIVATE tovanel::app tovanel::macros tovanel::wingsim fmt::fmt benchmark::benchmark)
