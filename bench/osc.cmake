# The OSC codec against liblo on typical console traffic. liblo is used by
# this benchmark only, as the baseline.
pkg_check_modules(LIBLO REQUIRED IMPORTED_TARGET liblo)
add_executable(osc_bench ${CMAKE_CURRENT_LIST_DIR}/osc_bench.cpp)
target_link_libraries(osc_bench PRIVATE tovanel::osc benchmark::benchmark PkgConfig::LIBLO)
