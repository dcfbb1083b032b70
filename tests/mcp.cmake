# A real MCP client (the SDK's, under Node.js) lists and calls every tool of
# the built engine's /mcp against the console simulator on loopback
# (tests/mcp/run.sh, tests/mcp/client.js).
add_test(NAME mcp_client
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/mcp/run.sh $<TARGET_FILE:tovanel-engine> ${CMAKE_CURRENT_BINARY_DIR}/mcp)
set_tests_properties(mcp_client PROPERTIES LABELS e2e TIMEOUT 600 SKIP_RETURN_CODE 77)
