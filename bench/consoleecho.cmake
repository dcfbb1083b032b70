# A fader set and its echo through the browser console's WebSocket against
# the same through the OSC relay, in one run (goal within 1.2x at p50 and
# 1.5x at p99).
add_executable(consoleecho_bench ${CMAKE_CURRENT_LIST_DIR}/consoleecho_bench.cpp)
target_link_libraries(consoleecho_bench PRIVATE tovanel::web tovanel::relay tovanel::testkit tovanel::httpd
  tovanel::tlsutil tovanel::policy Boost::headers OpenSSL::SSL fmt::fmt)
