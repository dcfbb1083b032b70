# Every route of a whole run on the console simulator, asked with JSON of
# the wrong kinds (tests/wrongkinds_test.cpp): each refuses in a person's
# words, naming the field. The field names come from the engine's sources.
# In a network of its own: what a route might send off the machine (a scan,
# a cloud call) finds loopback alone.
add_executable(wrongkinds_test ${CMAKE_CURRENT_SOURCE_DIR}/wrongkinds_test.cpp)
target_include_directories(wrongkinds_test PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
target_link_libraries(wrongkinds_test PRIVATE tovanel::app tovanel::admin tovanel::config tovanel::httpd tovanel::state
  tovanel::wingsim tovanel::testkit tovanel::base PkgConfig::RE2 nlohmann_json::nlohmann_json fmt::fmt
  GTest::gmock GTest::gtest)
target_compile_definitions(wrongkinds_test PRIVATE TOVANEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
tovanel_test_options(wrongkinds_test)
add_test(NAME wrongkinds COMMAND wrongkinds_test)
set_tests_properties(wrongkinds PROPERTIES LABELS e2e TIMEOUT 600)
