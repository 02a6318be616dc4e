# Code page 936 conversion on Windows: the system's conversion functions.
if(NOT WIN32)
  return()
endif()
target_sources(quelvor_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/codepage_win32.cpp)
