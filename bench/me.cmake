# A musician's own mix read by their phone (GET /api/me/{token}) for a
# 40-input band on a console-sized cache, against one read of the person's
# mix (Google Benchmark).
add_executable(me_bench ${CMAKE_CURRENT_LIST_DIR}/me_bench.cpp)
target_link_libraries(me_bench PRIVATE bench_stage_fixture tovanel::stage_views_web tovanel::admin tovanel::stage
  tovanel::stage_views tovanel::assistant tovanel::httpd fmt::fmt benchmark::benchmark)
