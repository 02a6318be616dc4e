# The HTTP library's request operations over libcurl.
find_package(CURL REQUIRED)
target_sources(quelvor_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/winhttp_buffer_linux.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/winhttp_curl.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/winhttp_message.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/winhttp_url.cpp)
target_link_libraries(quelvor_platform PRIVATE CURL::libcurl)
