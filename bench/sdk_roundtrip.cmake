# Round trips of the service client against the stand-in service.
add_executable(sdk_roundtrip_bench ${CMAKE_CURRENT_LIST_DIR}/sdk_roundtrip.cc)
target_link_libraries(sdk_roundtrip_bench PRIVATE sdk standin_service)
# The connection thread's CPU and wake-ups, and the reconnect time.
add_executable(sdk_loop_bench ${CMAKE_CURRENT_LIST_DIR}/sdk_loop.cc)
target_link_libraries(sdk_loop_bench PRIVATE sdk standin_service)
