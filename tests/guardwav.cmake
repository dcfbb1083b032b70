# The feedback guard on sound played through a sound server of the test's
# own (tests/guardwav_e2e_test.cpp): WAV files made by the test are played
# into a sink dressed as the console's USB audio, captured as the desktop
# app's listener captures it, heard by the detector bank and acted on by
# the guard on the console simulator, whose EQ and fader are read back.
add_executable(guard_wav_test ${CMAKE_CURRENT_SOURCE_DIR}/guardwav_e2e_test.cpp)
target_include_directories(guard_wav_test PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
target_link_libraries(guard_wav_test PRIVATE tovanel::detector tovanel::feedback tovanel::assistant tovanel::console
  tovanel::state tovanel::wingsim tovanel::osc tovanel::testkit tovanel::base nlohmann_json::nlohmann_json fmt::fmt
  GTest::gmock GTest::gtest_main)
tovanel_test_options(guard_wav_test)
add_test(NAME guard_wav COMMAND guard_wav_test)
set_tests_properties(guard_wav PROPERTIES LABELS e2e TIMEOUT 300)
