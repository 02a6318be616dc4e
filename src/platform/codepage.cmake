# Code page 936 conversion on ICU.
# The Windows build has its own layer beside this one.
if(WIN32)
  return()
endif()
find_package(ICU REQUIRED COMPONENTS uc data)
target_sources(quelvor_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/codepage_icu.cpp)
target_link_libraries(quelvor_platform PRIVATE ICU::uc ICU::data)
