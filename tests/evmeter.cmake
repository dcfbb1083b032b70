# What a speech mic's meter says on the events Live page (evcore.js) under
# Node.js (tests/browser/evmeter_words.js). No browser: it runs beside the
# browser tests, not one at a time with them.
add_test(NAME webui_evmeter_words
  COMMAND sh -c "command -v node >/dev/null || { echo 'webui_evmeter_words: skipped: Node.js is not installed'; exit 77; }; exec node \"$0\" \"$1\""
          ${CMAKE_CURRENT_SOURCE_DIR}/browser/evmeter_words.js ${PROJECT_SOURCE_DIR})
set_tests_properties(webui_evmeter_words PROPERTIES LABELS unit TIMEOUT 60 SKIP_RETURN_CODE 77)
