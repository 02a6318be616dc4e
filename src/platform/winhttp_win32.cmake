# The HTTP library's request operations on Windows: WinHTTP itself.
if(NOT WIN32)
  return()
endif()
target_sources(quelvor_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/winhttp_win32.cpp)
target_link_libraries(quelvor_platform PRIVATE winhttp)
