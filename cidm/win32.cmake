# The Windows hand-off library CIDM.dll: the same JSON-RPC calls over WinHTTP, the texts converted
# by the system's own code page functions, and aria2 at the settings' address or at its default
# one. The targets and their sources are set in CMakeLists.txt. The JSON header comes from the
# build machine: it is the same header on every system.
find_path(QUELVOR_NLOHMANN_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include
          NO_CMAKE_FIND_ROOT_PATH REQUIRED)
# Only that folder is put on the include path, never the build machine's whole /usr/include.
set(json_include ${CMAKE_CURRENT_BINARY_DIR}/json-include)
file(MAKE_DIRECTORY ${json_include})
file(CREATE_LINK ${QUELVOR_NLOHMANN_JSON_INCLUDE}/nlohmann ${json_include}/nlohmann SYMBOLIC)

target_include_directories(cidm_core SYSTEM PUBLIC ${json_include})
target_link_libraries(cidm_core PUBLIC winhttp)

# The function is exported under its plain name, without the "@40" of its calling convention.
target_link_options(cidm PRIVATE -Wl,--kill-at)

# Its version resource, with the program's version.
enable_language(RC)
target_sources(cidm PRIVATE cidm.rc)
set_source_files_properties(
  cidm.rc PROPERTIES OBJECT_DEPENDS ${QUELVOR_VERSION_RESOURCE_DIR}/version_info.rc
                     INCLUDE_DIRECTORIES ${QUELVOR_VERSION_RESOURCE_DIR})
