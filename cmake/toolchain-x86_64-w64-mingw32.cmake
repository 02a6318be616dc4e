# The same sources built for 64-bit Windows: the Windows tests run in this build where Wine can
# run only 64-bit programs.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(QUELVOR_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
