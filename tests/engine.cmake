# The built engine against the console simulator on loopback.
add_executable(engine_e2e_test ${CMAKE_CURRENT_SOURCE_DIR}/engine_e2e_test.cpp)
target_include_directories(engine_e2e_test PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
target_link_libraries(engine_e2e_test PRIVATE tovanel::base tovanel::osc tovanel::httpd tovanel::wingsim tovanel::testkit
  nlohmann_json::nlohmann_json fmt::fmt GTest::gmock GTest::gtest_main)
target_compile_definitions(engine_e2e_test PRIVATE TOVANEL_ENGINE_BINARY="$<TARGET_FILE:tovanel-engine>")
add_dependencies(engine_e2e_test tovanel-engine)
tovanel_test_options(engine_e2e_test)
add_test(NAME engine_e2e COMMAND engine_e2e_test)
set_tests_properties(engine_e2e PROPERTIES LABELS e2e TIMEOUT 600)
