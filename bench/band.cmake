# The band file cache: a hit of LoadCached against a full Load of a large
# band file (40 musicians, 120 sources, 6 stage boxes), Google Benchmark.
add_executable(band_bench ${CMAKE_CURRENT_LIST_DIR}/band_bench.cpp)
target_link_libraries(band_bench PRIVATE tovanel::band fmt::fmt benchmark::benchmark)

# The stage plot on paper and as a picture for a 12-musician, 40-channel
# band: Print (two passes) against one pass, and the PNG at scales 4 and 6;
# and a 14-piece band named in five scripts printed with its faces embedded.
add_executable(paper_bench ${CMAKE_CURRENT_LIST_DIR}/paper_bench.cpp)
target_link_libraries(paper_bench PRIVATE tovanel::band fmt::fmt benchmark::benchmark)
