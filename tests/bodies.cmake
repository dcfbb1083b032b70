# Every route of a whole run on the console simulator, asked with bodies that
# say nothing (tests/bodies_test.cpp), started from the walks' fixture
# (testdata/walk), and every page's read of a band file broken by hand, in
# a network of its own: what a route might send off the machine (a scan, a
# cloud call) finds loopback alone.
add_executable(bodies_test ${CMAKE_CURRENT_SOURCE_DIR}/bodies_test.cpp)
target_include_directories(bodies_test PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
target_link_libraries(bodies_test PRIVATE tovanel::app tovanel::admin tovanel::config tovanel::httpd tovanel::state
  tovanel::wingsim tovanel::testkit tovanel::base OpenSSL::Crypto nlohmann_json::nlohmann_json fmt::fmt
  GTest::gmock GTest::gtest)
target_compile_definitions(bodies_test PRIVATE TOVANEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
tovanel_test_options(bodies_test)
add_test(NAME bodies COMMAND bodies_test)
set_tests_properties(bodies PROPERTIES LABELS e2e TIMEOUT 600)
