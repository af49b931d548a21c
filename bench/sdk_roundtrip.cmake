# Round trips of the service client against the stand-in service.
add_executable(sdk_roundtrip_bench ${CMAKE_CURRENT_LIST_DIR}/sdk_roundtrip.cc)
target_link_libraries(sdk_roundtrip_bench PRIVATE sdk standin_service)
