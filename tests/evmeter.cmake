# What a speech mic's meter says on the events Live page (evcore.js) under
# Node.js (tests/browser/evmeter_words.js). No browser.
add_test(NAME webui_evmeter_words
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/browser/node.sh webui_evmeter_words
          ${CMAKE_CURRENT_SOURCE_DIR}/browser/evmeter_words.js ${PROJECT_SOURCE_DIR})
set_tests_properties(webui_evmeter_words PROPERTIES LABELS unit TIMEOUT 60 SKIP_RETURN_CODE 77)
