# libFuzzer targets of the network transport's reply, request and line parsers
# (BRELIX_FUZZ_NET=ON, with clang; the whole build then carries
# -fsanitize=fuzzer-no-link,address,undefined). Each target has a seed
# corpus in fuzz/corpus/<target>/.
foreach(_target net_socks_client net_http_proxy_reply net_socks_server net_web_readline)
  add_executable(${_target} ${CMAKE_SOURCE_DIR}/fuzz/${_target}.cpp)
  target_include_directories(${_target} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
  target_link_libraries(${_target} PRIVATE brelix_net)
  target_link_options(${_target} PRIVATE -fsanitize=fuzzer)
endforeach()
