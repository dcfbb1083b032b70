# The page scripts' layout and imports (scripts/uimodules.py): every script
# of internal/admin/ui in a feature folder (ui/<feature>/, the kit's in
# ui/kit/), no import circle among the modules, a kit that imports nothing
# outside itself, and every import and page reference naming a file the
# tree has. Reads text only: nothing is built or started.
add_test(NAME webui_modules
  COMMAND python3 ${PROJECT_SOURCE_DIR}/scripts/uimodules.py ${PROJECT_SOURCE_DIR}/internal/admin/ui)
set_tests_properties(webui_modules PROPERTIES LABELS unit TIMEOUT 60)
# The checker itself on small trees of its own.
add_test(NAME uimodules_check COMMAND python3 ${PROJECT_SOURCE_DIR}/scripts/uimodules_test.py)
set_tests_properties(uimodules_check PROPERTIES LABELS unit TIMEOUT 60)
