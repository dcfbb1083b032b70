# A planning session saving a changed built-in console: how long the
# simulator's lock is held for the copy, against the 50 ms meter period.
add_executable(planning_bench ${CMAKE_CURRENT_LIST_DIR}/planning_bench.cpp)
target_link_libraries(planning_bench PRIVATE tovanel::planning)
