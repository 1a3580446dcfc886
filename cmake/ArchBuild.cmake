# One cross tree: win32 (i686) or win64 (x86_64).
enable_language(C CXX)
enable_testing()

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_CROSSCOMPILING_EMULATOR ${SIDECAR_WINE_RUN})

add_compile_options(-Wall -Wextra)
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
# Static runtime: the programs run in any Wine prefix without the mingw DLLs beside them.
add_link_options(-static -static-libgcc -static-libstdc++)

set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

# A test binary whose TEST() cases become one ctest entry each, run under Wine.
function(sidecar_gtest target)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${target} ${T_SOURCES})
    target_link_libraries(${target} PRIVATE ${T_LIBS} gtest gtest_main)
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
    gtest_add_tests(TARGET ${target} SOURCES ${T_SOURCES} TEST_LIST ${target}_cases)
    # A test passes only when GoogleTest says so: a Windows process that crashes under Wine can end
    # with exit code 0 (winedbg prints a backtrace and the process is gone). A GTEST_SKIP counts as
    # skipped, not passed.
    set_tests_properties(${${target}_cases} PROPERTIES
        TIMEOUT 300
        PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] 1 test\\."
        FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\];Unhandled exception: ;wine: Unhandled "
        SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\] 1 test"
        FIXTURES_REQUIRED WineSession)
    set(${target}_cases ${${target}_cases} PARENT_SCOPE)
endfunction()

add_subdirectory(util)
add_subdirectory(comms)
add_subdirectory(plugmodel)
add_subdirectory(host)
add_subdirectory(demo)

if(SIDECAR_ARCH STREQUAL "win32")
    if(EXISTS ${CMAKE_SOURCE_DIR}/vst2/formats/CMakeLists.txt)
        add_subdirectory(vst2/formats)
    endif()
    if(EXISTS ${CMAKE_SOURCE_DIR}/vst2/CMakeLists.txt)
        add_subdirectory(vst2)
    endif()
    add_subdirectory(dxhost)
    if(EXISTS ${CMAKE_SOURCE_DIR}/vst3/formats/CMakeLists.txt)
        add_subdirectory(vst3/formats)
    endif()
    if(EXISTS ${CMAKE_SOURCE_DIR}/vst3/CMakeLists.txt)
        add_subdirectory(vst3)
    endif()
    add_subdirectory(bridge)
    add_subdirectory(bench)
    add_subdirectory(testplugins)
    add_subdirectory(tests/unit)
    if(EXISTS ${CMAKE_SOURCE_DIR}/relauncher/CMakeLists.txt)
        add_subdirectory(relauncher)
        add_subdirectory(tests/relauncher)
    endif()
else()
    add_subdirectory(bench)
    add_subdirectory(tests/e2e)
    add_subdirectory(tests/fuzz)
endif()
