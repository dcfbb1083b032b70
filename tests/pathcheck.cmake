# Every method and path the page scripts call is one the engine serves
# (scripts/pathcheck.py): the route table of tovanel-engine itself, printed
# by `tovanel-engine routes` with every feature registered, against the
# calls of internal/admin/ui through the kit's client, and docs/routes.md's
# list of the routes no page calls kept true. No browser and no console: the
# engine is built, never started.
add_test(NAME webui_paths
  COMMAND python3 ${PROJECT_SOURCE_DIR}/scripts/pathcheck.py $<TARGET_FILE:tovanel-engine>
          ${PROJECT_SOURCE_DIR}/internal/admin/ui ${PROJECT_SOURCE_DIR}/docs/routes.md)
set_tests_properties(webui_paths PROPERTIES LABELS unit TIMEOUT 120)
# The checker itself on small trees of its own with a stand-in route table.
add_test(NAME pathcheck_check COMMAND python3 ${PROJECT_SOURCE_DIR}/scripts/pathcheck_test.py)
set_tests_properties(pathcheck_check PROPERTIES LABELS unit TIMEOUT 60)
