# The page logic's cue words (internal/admin/ui/cuecore.js) under Node.js on
# the description table the engine's cue tests read too
# (tests/browser/cuecore_words.js, testdata/cues/describe.json). No browser:
# it runs beside the browser tests, not one at a time with them.
add_test(NAME webui_cuecore
  COMMAND sh -c "command -v node >/dev/null || { echo 'webui_cuecore: skipped: Node.js is not installed'; exit 77; }; exec node \"$0\" \"$1\""
          ${CMAKE_CURRENT_SOURCE_DIR}/browser/cuecore_words.js ${PROJECT_SOURCE_DIR})
set_tests_properties(webui_cuecore PROPERTIES LABELS unit TIMEOUT 60 SKIP_RETURN_CODE 77)
