# The small words of the pages under Node.js (tests/browser/smallwords.js):
# a wait in minutes, hours and days, a plan's day in words, and the Updates
# page's quiet time only where installs happen by themselves. No browser.
add_test(NAME webui_smallwords
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/browser/node.sh webui_smallwords
          ${CMAKE_CURRENT_SOURCE_DIR}/browser/smallwords.js ${PROJECT_SOURCE_DIR})
set_tests_properties(webui_smallwords PROPERTIES LABELS unit TIMEOUT 60 SKIP_RETURN_CODE 77)
