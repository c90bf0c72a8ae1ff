# The build's own facts for the start-up report, fixed when the build is configured.
find_package(Git QUIET)
set(ZELKOR_GIT_REVISION "0000000000000000000000000000000000000000")
set(ZELKOR_GIT_BRANCH "unknown")
set(ZELKOR_GIT_DIRTY "false")
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(NOT failed)
    set(ZELKOR_GIT_REVISION "${revision}")
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --abbrev-ref HEAD WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE ZELKOR_GIT_BRANCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} status --porcelain --untracked-files=no WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE changes OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT changes STREQUAL "")
      set(ZELKOR_GIT_DIRTY "true")
    endif()
  endif()
endif()
math(EXPR ZELKOR_POINTER_BITS "${CMAKE_SIZEOF_VOID_P} * 8")
string(TIMESTAMP ZELKOR_CONFIGURED_AT "%Y-%m-%dT%H:%M:%SZ" UTC)
set(ZELKOR_BUILD_TYPE "${CMAKE_BUILD_TYPE}")
set(ZELKOR_COMPILER "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
configure_file(${PROJECT_SOURCE_DIR}/core/foundation/BuildConstants.h.in
  ${PROJECT_BINARY_DIR}/generated/foundation/BuildConstants.h @ONLY)
target_include_directories(zelkor_core PRIVATE ${PROJECT_BINARY_DIR}/generated)
