# The product's build for 32-bit Windows with Debian's MinGW-w64 compilers:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake
set(CMAKE_SYSTEM_PROCESSOR x86)
set(QUELVOR_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
# Floating point in SSE2 registers, as on every 64-bit build: the x87 unit's wider intermediates
# would round some results differently (the drawn icon among them) from the tested builds.
string(APPEND CMAKE_CXX_FLAGS_INIT " -msse2 -mfpmath=sse")
string(APPEND CMAKE_C_FLAGS_INIT " -msse2 -mfpmath=sse")
