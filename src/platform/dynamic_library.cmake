# Libraries loaded at run time.
# The Windows build has its own layer beside this one.
if(WIN32)
  return()
endif()
target_sources(quelvor_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/dynamic_library_posix.cpp)
target_link_libraries(quelvor_platform PRIVATE ${CMAKE_DL_LIBS})
