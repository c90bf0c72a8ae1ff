# Every dependency comes from the system's packages (scripts/setup installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
  libavformat libavcodec libavutil libswscale libswresample libavfilter)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
find_package(fmt REQUIRED)
find_package(ZLIB REQUIRED)

# Header-only libraries.
find_path(TOML11_INCLUDE_DIR toml.hpp REQUIRED)
find_path(TSL_ORDERED_MAP_INCLUDE_DIR tsl/ordered_map.h REQUIRED)
find_path(RAPIDJSON_INCLUDE_DIR rapidjson/document.h REQUIRED)

add_library(zelkor_header_deps INTERFACE)
target_include_directories(zelkor_header_deps SYSTEM INTERFACE
  ${TOML11_INCLUDE_DIR} ${TSL_ORDERED_MAP_INCLUDE_DIR} ${RAPIDJSON_INCLUDE_DIR})
target_compile_definitions(zelkor_header_deps INTERFACE RAPIDJSON_HAS_STDSTRING=1)
