# Late-bound components: the automation layer with its "VBScript.RegExp" on PCRE2 (16-bit code
# units) and its "Adodb.Stream" on ICU's converters.
# The Windows build has its own layer beside this one.
if(WIN32)
  return()
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(PCRE2_16 REQUIRED IMPORTED_TARGET libpcre2-16)
find_package(ICU REQUIRED COMPONENTS uc data)
target_sources(
  quelvor_platform
  PRIVATE ${CMAKE_CURRENT_LIST_DIR}/automation_members.cpp
          ${CMAKE_CURRENT_LIST_DIR}/automation_objects.cpp
          ${CMAKE_CURRENT_LIST_DIR}/automation_variant.cpp
          ${CMAKE_CURRENT_LIST_DIR}/regexp_pcre2.cpp
          ${CMAKE_CURRENT_LIST_DIR}/stream_icu.cpp)
target_link_libraries(quelvor_platform PRIVATE PkgConfig::PCRE2_16 ICU::uc ICU::data)
