# Console backups: a capture of a large console tree from the scripted fake
# console over loopback, and listing a folder of large backups.
add_executable(console_bench ${CMAKE_CURRENT_LIST_DIR}/console_bench.cpp)
target_link_libraries(console_bench PRIVATE tovanel::console tovanel::testkit)
