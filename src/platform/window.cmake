# The window system on FLTK 1.3 under X11, with fontconfig to pick a font that has Chinese.
# The Windows build has its own layer beside this one.
if(WIN32)
  return()
endif()
find_path(QUELVOR_FLTK_INCLUDE_DIR FL/Fl.H REQUIRED)
find_library(QUELVOR_FLTK_LIBRARY fltk REQUIRED)
find_package(X11 REQUIRED)
find_package(Fontconfig REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc)
target_sources(quelvor_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/window_fltk.cpp)
# The toolkit's headers are the system's: their warnings are not the project's.
target_include_directories(quelvor_platform SYSTEM PRIVATE ${QUELVOR_FLTK_INCLUDE_DIR})
target_link_libraries(quelvor_platform PRIVATE ${QUELVOR_FLTK_LIBRARY} X11::X11
                                               Fontconfig::Fontconfig ICU::uc)
