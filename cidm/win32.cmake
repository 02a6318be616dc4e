# The Windows hand-off library CIDM.dll: the same JSON-RPC calls over WinHTTP, the texts converted
# by the system's own code page functions, and aria2 at the settings' address or at its default
# one. The JSON header comes from the build machine: it is the same header on every system.
find_path(QUELVOR_NLOHMANN_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include
          NO_CMAKE_FIND_ROOT_PATH REQUIRED)
# Only that folder is put on the include path, never the build machine's whole /usr/include.
set(json_include ${CMAKE_CURRENT_BINARY_DIR}/json-include)
file(MAKE_DIRECTORY ${json_include})
file(CREATE_LINK ${QUELVOR_NLOHMANN_JSON_INCLUDE}/nlohmann ${json_include}/nlohmann SYMBOLIC)

add_library(cidm_core STATIC aria2_rpc.cpp download_request.cpp gbk_to_utf8_win32.cpp
                             json_post_winhttp.cpp own_daemon_win32.cpp
                             ${PROJECT_SOURCE_DIR}/src/core/windows_names.cpp)
target_include_directories(cidm_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
# The device-name rule is the program's own, shared so that both refuse the same names.
target_include_directories(cidm_core PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_include_directories(cidm_core SYSTEM PUBLIC ${json_include})
target_link_libraries(cidm_core PUBLIC winhttp)

add_library(cidm MODULE send_to_idm.cpp)
set_target_properties(cidm PROPERTIES PREFIX "" OUTPUT_NAME CIDM
                      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
target_link_libraries(cidm PRIVATE cidm_core)
# The function is exported under its plain name, without the "@40" of its calling convention.
target_link_options(cidm PRIVATE -Wl,--kill-at)

add_subdirectory(tests)
