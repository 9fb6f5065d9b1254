# Shared settings of the project's own targets: warnings as errors apply to
# project code only, never to the headers of installed dependencies.
#
# GCC 12's optimiser reports std::string copies it has inlined as writes
# past the short-string buffer (-Warray-bounds, -Wstringop-overflow) where
# none is made; which copies it flags changes with every change of inlining.
# In optimised GCC builds (ThreadSanitizer's -O1 among them) these two stay
# warnings; the unoptimised sanitizer builds keep them errors, and
# AddressSanitizer checks the writes themselves.
function(ke_project_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    if(CMAKE_CXX_FLAGS_DEBUG MATCHES "-O[1-3s]")
      # A Debug build that optimises all the same (ThreadSanitizer's).
      target_compile_options(${target} PRIVATE -Wno-error=array-bounds -Wno-error=stringop-overflow)
    else()
      target_compile_options(${target} PRIVATE
        $<$<NOT:$<CONFIG:Debug>>:-Wno-error=array-bounds -Wno-error=stringop-overflow>)
    endif()
  endif()
endfunction()

# In a unity build (the dev preset's) a target compiles its files in batches
# of CMAKE_UNITY_BUILD_BATCH_SIZE. Targets whose files take longer each get
# smaller batches, so that one batch compiles in about the time a single file
# may take: 10 s for a library's, 20 s for a test's.
function(ke_unity_batch_size size)
  set_target_properties(${ARGN} PROPERTIES UNITY_BUILD_BATCH_SIZE ${size})
endfunction()

# The UndefinedBehaviorSanitizer suppressions that the settings of every
# sanitizer executable name (src/Sanitizer).
set(KE_UBSAN_SUPPRESSIONS "${PROJECT_SOURCE_DIR}/src/Sanitizer/ubsan.supp")

# A sanitizer build links the shared sanitizer settings (src/Sanitizer) into
# the executable whole: nothing refers to the functions the runtimes look up,
# so the linker would leave them in the archive.
function(ke_sanitizer_defaults target)
  if(KE_SANITIZE)
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,SanitizerDefaults>")
  endif()
endfunction()

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(KE_LAYER_CHECK "${PROJECT_SOURCE_DIR}/scripts/check-layers")

# A new or removed source file re-runs the configuration, as the table's
# file patterns may hold it.
file(GLOB_RECURSE ke_all_sources CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/src/*.cpp" "${PROJECT_SOURCE_DIR}/tests/*.cpp")
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/src/layers.txt" "${KE_LAYER_CHECK}")

# The lines scripts/check-layers prints for a --list-* request, as a list
# (each line's fields separated by '|'); the configuration fails with the
# script's error when it fails.
function(ke_layer_listing out)
  execute_process(COMMAND "${Python3_EXECUTABLE}" "${KE_LAYER_CHECK}" ${ARGN}
    RESULT_VARIABLE result OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "scripts/check-layers ${ARGN} failed: ${errors}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# One static library per entry of src/layers.txt, from the .cpp files the
# table gives it, linking the libraries it may use. A library of headers
# only is an interface library. Programs of the table (kelua) are left to
# their own folder: ke_layer_sources(<name> <var>) gives their sources.
function(ke_add_layered_libraries)
  ke_layer_listing(lines --list-sources)
  set(libraries "")
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      continue()
    endif()
    string(REPLACE "|" ";" fields "${line}")
    list(GET fields 0 name)
    list(GET fields 1 file)
    if(file STREQUAL "")
      list(LENGTH fields count)
      set(uses "")
      if(count GREATER 2)
        list(SUBLIST fields 2 -1 uses)
      endif()
      list(APPEND libraries ${name})
      set(uses_${name} ${uses})
      set(sources_${name} "")
    else()
      list(APPEND sources_${name} "${PROJECT_SOURCE_DIR}/src/${file}")
    endif()
  endforeach()
  # The libraries that use CorePlatform, directly or not (the table lists
  # what a library uses before it).
  set(platform_users "")
  foreach(name IN LISTS libraries)
    set_property(GLOBAL PROPERTY KE_LAYER_SOURCES_${name} "${sources_${name}}")
    foreach(use IN LISTS uses_${name})
      if(use STREQUAL "CorePlatform" OR use IN_LIST platform_users)
        list(APPEND platform_users ${name})
        break()
      endif()
    endforeach()
    if(name IN_LIST KE_LAYER_PROGRAMS)
      continue()
    endif()
    if(sources_${name})
      add_library(${name} STATIC ${sources_${name}})
      target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
      target_link_libraries(${name} PUBLIC ${uses_${name}})
      ke_project_target(${name})
    else()
      add_library(${name} INTERFACE)
      target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
      target_link_libraries(${name} INTERFACE ${uses_${name}})
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY KE_LAYER_LIBRARIES "${libraries}")
  set_property(GLOBAL PROPERTY KE_LAYER_PLATFORM_USERS "${platform_users}")
endfunction()

function(ke_layer_sources name out)
  get_property(sources GLOBAL PROPERTY KE_LAYER_SOURCES_${name})
  set(${out} "${sources}" PARENT_SCOPE)
endfunction()
