# The plan-share pages' words and dates (internal/admin/ui/planshare/word.js)
# under Node.js (tests/browser/planshare_words.js), in a zone west of UTC so
# a day's last second is not UTC's. No browser.
add_test(NAME webui_planshare_words
  COMMAND ${CMAKE_COMMAND} -E env TZ=America/New_York ${CMAKE_CURRENT_SOURCE_DIR}/browser/node.sh webui_planshare_words
          ${CMAKE_CURRENT_SOURCE_DIR}/browser/planshare_words.js ${PROJECT_SOURCE_DIR})
set_tests_properties(webui_planshare_words PROPERTIES LABELS unit TIMEOUT 60 SKIP_RETURN_CODE 77)
