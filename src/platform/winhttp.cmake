# The HTTP library's request operations over libcurl.
# The Windows build has its own layer beside this one.
if(WIN32)
  return()
endif()
find_package(CURL REQUIRED)
target_sources(quelvor_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/winhttp_buffer_linux.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/winhttp_body.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/winhttp_curl.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/winhttp_message.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/winhttp_url.cpp)
# libcurl is loaded at run time, when the first request needs it; only its header is used here.
target_include_directories(quelvor_platform PRIVATE ${CURL_INCLUDE_DIRS})
target_link_libraries(quelvor_platform PRIVATE ${CMAKE_DL_LIBS})
