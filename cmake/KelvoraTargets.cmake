# Shared settings of the project's own targets: warnings as errors apply to
# project code only, never to the headers of installed dependencies.
function(ke_project_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# One static library per top folder of src/: every .cpp below the folder.
function(ke_add_library name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  ke_project_target(${name})
endfunction()

# One test executable per library, from every .cpp below tests/<Library>.
function(ke_add_test_suite library)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${library}/*.cpp")
  if(NOT sources)
    return()
  endif()
  set(target ${library}Tests)
  add_executable(${target} ${sources} "${CMAKE_CURRENT_SOURCE_DIR}/Support/SanitizerDefaults.cpp")
  target_link_libraries(${target} PRIVATE ${library} GTest::gmock GTest::gtest_main)
  target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
  target_compile_definitions(${target} PRIVATE KE_TEST_TEMP_ROOT="${CMAKE_BINARY_DIR}/test-tmp")
  ke_project_target(${target})
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY "${CMAKE_BINARY_DIR}")
endfunction()
