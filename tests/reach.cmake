# The built engine started before its console answers (no route, refused,
# silent) and two engines on one computer with their meters, in a network
# of the test's own (tests/reach_e2e_test.cpp).
add_executable(engine_reach_test ${CMAKE_CURRENT_SOURCE_DIR}/reach_e2e_test.cpp)
target_include_directories(engine_reach_test PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
target_link_libraries(engine_reach_test PRIVATE tovanel::base tovanel::httpd tovanel::testkit
  nlohmann_json::nlohmann_json fmt::fmt GTest::gmock GTest::gtest)
target_compile_definitions(engine_reach_test PRIVATE TOVANEL_ENGINE_BINARY="$<TARGET_FILE:tovanel-engine>")
add_dependencies(engine_reach_test tovanel-engine)
tovanel_test_options(engine_reach_test)
add_test(NAME engine_reach COMMAND engine_reach_test)
set_tests_properties(engine_reach PROPERTIES LABELS e2e TIMEOUT 600)
