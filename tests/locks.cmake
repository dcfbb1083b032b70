# The lock proof refuses what it must (scripts/lockrefusal.sh): calls made
# without the show features' step locks (or the house kit's timed lock), or
# with one held where it must not be, fail to compile under clang's
# thread-safety analysis; the same calls made right compile. Read with the
# flags of the package whose headers they include; nothing is built.
foreach(case golive:tovanel_golive_smlink theater:tovanel_theater festival:tovanel_festival night:tovanel_changeover
             events:tovanel_eventplan kit:tovanel_base)
  string(REPLACE ":" ";" parts ${case})
  list(GET parts 0 name)
  list(GET parts 1 target)
  add_test(NAME locks_refused_${name}
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/lockrefusal.sh ${PROJECT_BINARY_DIR} ${target}
            ${CMAKE_CURRENT_SOURCE_DIR}/locks/${name}.cpp)
  set_tests_properties(locks_refused_${name} PROPERTIES LABELS unit TIMEOUT 120)
endforeach()
