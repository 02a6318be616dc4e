# Late-bound components on Windows: COM itself, through IDispatch, with the value conversions
# shared with the other build.
if(NOT WIN32)
  return()
endif()
target_sources(quelvor_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/automation_com_win32.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/automation_members.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/automation_variant.cpp)
target_link_libraries(quelvor_platform PRIVATE ole32 oleaut32 uuid)
