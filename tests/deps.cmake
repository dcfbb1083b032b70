# The dependency check (scripts/deps.py) on small trees of its own: each
# fault it must name and what it must let through.
add_test(NAME deps_check COMMAND python3 ${PROJECT_SOURCE_DIR}/scripts/deps_test.py)
set_tests_properties(deps_check PROPERTIES LABELS unit TIMEOUT 60)
