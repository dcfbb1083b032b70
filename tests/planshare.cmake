# The plan-share pages' words and dates (internal/admin/ui/planshareword.js)
# under Node.js (tests/browser/planshare_words.js), in a zone west of UTC so
# a day's last second is not UTC's. No browser: it runs beside the browser
# tests, not one at a time with them.
add_test(NAME webui_planshare_words
  COMMAND sh -c "command -v node >/dev/null || { echo 'webui_planshare_words: skipped: Node.js is not installed'; exit 77; }; TZ=America/New_York exec node \"$0\" \"$1\""
          ${CMAKE_CURRENT_SOURCE_DIR}/browser/planshare_words.js ${PROJECT_SOURCE_DIR})
set_tests_properties(webui_planshare_words PROPERTIES LABELS unit TIMEOUT 60 SKIP_RETURN_CODE 77)
