# The instrumented trees precompile the standard and JSON headers that most sources use (their
# parse is a third of a source's compile). The plain tree does not: there a source that leans on
# them without including them still fails. Nor does a ThreadSanitizer tree built by g++: with
# them, g++ 12 reports false bounds errors in string concatenations there.
set(PELLION_PRECOMPILE_HEADERS OFF)
if(CMAKE_BUILD_TYPE STREQUAL "Instrumented" AND
   NOT (PELLION_SANITIZE_THREAD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"))
  set(PELLION_PRECOMPILE_HEADERS ON)
endif()

# Our own code builds with warnings as errors; external headers are system includes.
function(pellion_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-error=deprecated-declarations -Wno-missing-field-initializers
    # g++ 12 reports false maybe-uninitialized warnings inside std::regex and std::function,
    # more so under the sanitizers.
    $<$<CXX_COMPILER_ID:GNU>:-Wno-error=maybe-uninitialized>)
endfunction()

# The agent's own binaries hold no path of the tree they were built in (debug information and
# __FILE__ name sources relative to it): such a path says nothing to a user, and names a folder
# that others may be able to write.
function(pellion_no_build_paths target)
  target_compile_options(${target} PRIVATE -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
    -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
endfunction()

# One static library per folder, from every .cpp below it (new files are picked up at build).
function(pellion_folder_library name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  add_library(${name} STATIC ${sources} ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON)
  target_link_libraries(${name} PUBLIC pellion_deps)
  target_compile_options(${name} PRIVATE ${PELLION_FUZZ_COVERAGE})
  pellion_warnings(${name})
  pellion_no_build_paths(${name})
  if(PELLION_PRECOMPILE_HEADERS)
    target_precompile_headers(${name} PRIVATE <string> <vector> <memory> <functional> <map>
      <mutex> <optional> <chrono> <nlohmann/json.hpp>)
  endif()
endfunction()
