# The window system on Windows: the Win32 API, with the program built as a GUI program with its
# icon and a manifest that asks for the system's current visual style.
if(NOT WIN32)
  return()
endif()
enable_language(RC)
target_sources(quelvor_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/window_win32.cpp)
target_link_libraries(quelvor_platform PRIVATE user32 gdi32)

# The program's target is made after the platform layers; its Windows settings are added once
# the whole project has been read.
function(quelvor_windows_program)
  target_sources(quelvor PRIVATE ${PROJECT_SOURCE_DIR}/src/platform/quelvor_win32.rc)
  set_source_files_properties(${PROJECT_SOURCE_DIR}/src/platform/quelvor_win32.rc
                              TARGET_DIRECTORY quelvor PROPERTIES OBJECT_DEPENDS
                              "${PROJECT_SOURCE_DIR}/src/platform/quelvor_win32.manifest;${PROJECT_SOURCE_DIR}/src/platform/quelvor.ico;${PROJECT_SOURCE_DIR}/src/platform/resources_win32.h")
  target_link_options(quelvor PRIVATE -mwindows)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL quelvor_windows_program)
