# A Go Live step and a theater scene step on the simulator, from the request
# to the simulator holding the value, against one bare set in the same run
# (goal within 1.5x); today's Go Live step in a plan of one service and in a
# season's, and by OSC through a core's relay against a bare set sent to it.
add_executable(gostep_bench ${CMAKE_CURRENT_LIST_DIR}/gostep_bench.cpp)
target_link_libraries(gostep_bench PRIVATE tovanel::app tovanel::golive tovanel::theater tovanel::stage
  tovanel::serviceplan tovanel::assistant tovanel::console tovanel::state tovanel::wingsim nlohmann_json::nlohmann_json
  fmt::fmt)
