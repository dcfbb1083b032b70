# The web application in a real browser: headless Chromium loads the main
# page from a small engine on loopback (tests/browser/server.cpp) and checks
# the live monitor, the lead alerts and the access-policy page
# (tests/browser/run.sh, tests/browser/monitor.js).
add_executable(webui_testserver ${CMAKE_CURRENT_SOURCE_DIR}/browser/server.cpp)
target_link_libraries(webui_testserver PRIVATE tovanel::admin tovanel::wingsim tovanel::relay tovanel::monitor
  tovanel::state tovanel::policy tovanel::stage tovanel::stageweb nlohmann_json::nlohmann_json)
add_test(NAME webui_browser
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/browser/run.sh $<TARGET_FILE:webui_testserver> ${CMAKE_CURRENT_BINARY_DIR}/browser)
set_tests_properties(webui_browser PROPERTIES LABELS e2e TIMEOUT 600 SKIP_RETURN_CODE 77)
# The floorplan library page (tests/browser/floorplans.js) on the same
# server with its stage stores in a folder of the test's own.
add_test(NAME webui_browser_floorplans
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/browser/run.sh $<TARGET_FILE:webui_testserver> ${CMAKE_CURRENT_BINARY_DIR}/browser
          floorplans.js)
set_tests_properties(webui_browser_floorplans PROPERTIES LABELS e2e TIMEOUT 600 SKIP_RETURN_CODE 77
  RESOURCE_LOCK webui_browser_install)
set_tests_properties(webui_browser PROPERTIES RESOURCE_LOCK webui_browser_install)
# The floorplan editor (tests/browser/floorplan.js): photo, scale, boxes,
# console, players, gear, stage area, squaring, with a band file of its own.
add_test(NAME webui_browser_floorplan
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/browser/run.sh $<TARGET_FILE:webui_testserver> ${CMAKE_CURRENT_BINARY_DIR}/browser
          floorplan.js)
set_tests_properties(webui_browser_floorplan PROPERTIES LABELS e2e TIMEOUT 600 SKIP_RETURN_CODE 77
  RESOURCE_LOCK webui_browser_install)
# The socket picker (tests/browser/sockets.js) on the same server with a
# band file of its own.
add_test(NAME webui_browser_sockets
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/browser/run.sh $<TARGET_FILE:webui_testserver> ${CMAKE_CURRENT_BINARY_DIR}/browser
          sockets.js)
set_tests_properties(webui_browser_sockets PROPERTIES LABELS e2e TIMEOUT 600 SKIP_RETURN_CODE 77
  RESOURCE_LOCK webui_browser_install)
# The stage-box routes (tests/browser/stageboxes.js) from a page of the
# engine, against the simulator's device reports.
add_test(NAME webui_browser_stageboxes
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/browser/run.sh $<TARGET_FILE:webui_testserver> ${CMAKE_CURRENT_BINARY_DIR}/browser
          stageboxes.js)
set_tests_properties(webui_browser_stageboxes PROPERTIES LABELS e2e TIMEOUT 600 SKIP_RETURN_CODE 77
  RESOURCE_LOCK webui_browser_install)
# The Stage page (tests/browser/stage.js) with a band file on the simulator.
add_test(NAME webui_browser_stage
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/browser/run.sh $<TARGET_FILE:webui_testserver> ${CMAKE_CURRENT_BINARY_DIR}/browser
          stage.js)
set_tests_properties(webui_browser_stage PROPERTIES LABELS e2e TIMEOUT 600 SKIP_RETURN_CODE 77
  RESOURCE_LOCK webui_browser_install)
# The venue and people page (tests/browser/people.js): venues, mobile
# numbers and mix links, with a band file of its own.
add_test(NAME webui_browser_people
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/browser/run.sh $<TARGET_FILE:webui_testserver> ${CMAKE_CURRENT_BINARY_DIR}/browser
          people.js)
set_tests_properties(webui_browser_people PROPERTIES LABELS e2e TIMEOUT 600 SKIP_RETURN_CODE 77
  RESOURCE_LOCK webui_browser_install)
# The Outputs page (tests/browser/outputs.js): the view, a re-patch through
# plan and apply, and a note kept with the place.
add_test(NAME webui_browser_outputs
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/browser/run.sh $<TARGET_FILE:webui_testserver> ${CMAKE_CURRENT_BINARY_DIR}/browser
          outputs.js)
set_tests_properties(webui_browser_outputs PROPERTIES LABELS e2e TIMEOUT 600 SKIP_RETURN_CODE 77
  RESOURCE_LOCK webui_browser_install)
# Plugging inputs in (tests/browser/assign.js): the assignment panel's
# preview, apply and undo, and the console re-patch written to the simulator.
add_test(NAME webui_browser_assign
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/browser/run.sh $<TARGET_FILE:webui_testserver> ${CMAKE_CURRENT_BINARY_DIR}/browser
          assign.js)
set_tests_properties(webui_browser_assign PROPERTIES LABELS e2e TIMEOUT 600 SKIP_RETURN_CODE 77
  RESOURCE_LOCK webui_browser_install)
# The Band page (tests/browser/band.js): the roster with its previews and
# undos, and the band source editor, with a band file of its own.
add_test(NAME webui_browser_band
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/browser/run.sh $<TARGET_FILE:webui_testserver> ${CMAKE_CURRENT_BINARY_DIR}/browser
          band.js)
set_tests_properties(webui_browser_band PROPERTIES LABELS e2e TIMEOUT 600 SKIP_RETURN_CODE 77
  RESOURCE_LOCK webui_browser_install)
# The front-of-house page (tests/browser/frontofhouse.js): suggested mic
# splits saved into the band file and the venue sheet printed.
add_test(NAME webui_browser_frontofhouse
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/browser/run.sh $<TARGET_FILE:webui_testserver> ${CMAKE_CURRENT_BINARY_DIR}/browser
          frontofhouse.js)
set_tests_properties(webui_browser_frontofhouse PROPERTIES LABELS e2e TIMEOUT 600 SKIP_RETURN_CODE 77
  RESOURCE_LOCK webui_browser_install)
# The first-connect review (tests/browser/discover.js): what was read from
# the simulator, leaving a source out, reading again and putting it off.
add_test(NAME webui_browser_discover
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/browser/run.sh $<TARGET_FILE:webui_testserver> ${CMAKE_CURRENT_BINARY_DIR}/browser
          discover.js)
set_tests_properties(webui_browser_discover PROPERTIES LABELS e2e TIMEOUT 600 SKIP_RETURN_CODE 77
  RESOURCE_LOCK webui_browser_install)
# The band chooser (tests/browser/bands.js): a draft from the console, the
# band builder's preview, build and replace, and a saved act put on stage.
add_test(NAME webui_browser_bands
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/browser/run.sh $<TARGET_FILE:webui_testserver> ${CMAKE_CURRENT_BINARY_DIR}/browser
          bands.js)
set_tests_properties(webui_browser_bands PROPERTIES LABELS e2e TIMEOUT 600 SKIP_RETURN_CODE 77
  RESOURCE_LOCK webui_browser_install)
