# The admin web server: requests a second and latency of GET /api/health,
# GET /api/status, GET /api/state?limit=500, the same page as the MCP tool get
# (tools/call on POST /mcp) and a versioned asset through the
# whole handler chain against the bare HTTP kit (driven by wrk from
# web_bench.sh), the event stream fanned out to 1 and 100 browsers, and the
# Stage page's meter stream to 100 browsers against the event stream's cost.
add_executable(web_bench ${CMAKE_CURRENT_LIST_DIR}/web_bench.cpp)
target_link_libraries(web_bench PRIVATE tovanel::admin tovanel::httpd tovanel::monitor tovanel::monitor_web tovanel::relay tovanel::state tovanel::state_web tovanel::assistant
  tovanel::meters tovanel::stage tovanel::stage_views_web tovanel::wingsim fmt::fmt)
