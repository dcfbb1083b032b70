# The browser console on the subscription hub: change events a second to 8
# browser sessions beside 8 OSC subscribers, against 16 OSC subscribers
# (goal within 1.5x).
add_executable(webconsole_bench ${CMAKE_CURRENT_LIST_DIR}/webconsole_bench.cpp)
target_link_libraries(webconsole_bench PRIVATE tovanel::web tovanel::subs tovanel::httpd tovanel::tlsutil
  tovanel::policy Boost::headers OpenSSL::SSL fmt::fmt)
