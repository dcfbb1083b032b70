# Making a virtual console while a person waits: a blank one and one from a
# backup, against decoding the built-in tree and building a simulator on it.
add_executable(virtualwing_bench ${CMAKE_CURRENT_LIST_DIR}/virtualwing_bench.cpp)
target_link_libraries(virtualwing_bench PRIVATE tovanel::virtualwing)
