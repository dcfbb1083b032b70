# The page logic's cue words (internal/admin/ui/cues/cuecore.js) under Node.js on
# the description table the engine's cue tests read too
# (tests/browser/cuecore_words.js, testdata/cues/describe.json). No browser.
add_test(NAME webui_cuecore
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/browser/node.sh webui_cuecore
          ${CMAKE_CURRENT_SOURCE_DIR}/browser/cuecore_words.js ${PROJECT_SOURCE_DIR})
set_tests_properties(webui_cuecore PROPERTIES LABELS unit TIMEOUT 60 SKIP_RETURN_CODE 77)
