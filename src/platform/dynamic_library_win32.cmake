# Libraries loaded at run time on Windows.
if(NOT WIN32)
  return()
endif()
target_sources(quelvor_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/dynamic_library_win32.cpp)
