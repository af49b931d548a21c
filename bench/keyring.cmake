# The keyring scheme of the settings (Google Benchmark).
find_package(benchmark REQUIRED)
add_executable(keyring_bench ${CMAKE_CURRENT_LIST_DIR}/keyring_bench.cc)
target_link_libraries(keyring_bench PRIVATE base benchmark::benchmark)
