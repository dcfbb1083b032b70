# The pages' words no engine answer holds (tests/browser/pagewords.js) under
# Node.js: a Run of Show's head, a console set-up's counts, Recent changes'
# undo and redo, Go Live's show log, a refusal as a sentence. No browser.
add_test(NAME webui_pagewords
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/browser/node.sh webui_pagewords
          ${CMAKE_CURRENT_SOURCE_DIR}/browser/pagewords.js ${PROJECT_SOURCE_DIR})
set_tests_properties(webui_pagewords PROPERTIES LABELS unit TIMEOUT 60 SKIP_RETURN_CODE 77)
