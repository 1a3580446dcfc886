include(ExternalProject)
enable_testing()

if(NOT CMAKE_BUILD_TYPE)
    set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()

set(SIDECAR_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(SIDECAR_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)
configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.in ${SIDECAR_WINE_RUN} @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

add_custom_command(OUTPUT ${SIDECAR_WINEPREFIX}/.sidecar-ready
                   COMMAND ${CMAKE_SOURCE_DIR}/scripts/make-wineprefix.sh ${SIDECAR_WINEPREFIX}
                   COMMENT "Preparing the Wine prefix (null graphics driver)")
add_custom_target(wineprefix ALL DEPENDS ${SIDECAR_WINEPREFIX}/.sidecar-ready)

set(arch_args
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DSIDECAR_WINE_RUN=${SIDECAR_WINE_RUN}
    -DSIDECAR_WIN32_BIN=${CMAKE_BINARY_DIR}/win32/bin)

ExternalProject_Add(win32
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/win32
    CMAKE_ARGS -DSIDECAR_ARCH=win32 -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/toolchain-i686.cmake ${arch_args}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    DEPENDS wineprefix)

ExternalProject_Add(win64
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/win64
    CMAKE_ARGS -DSIDECAR_ARCH=win64 -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/toolchain-x86_64.cmake ${arch_args}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    DEPENDS win32)

# One ctest run covers both cross trees.
file(WRITE ${CMAKE_BINARY_DIR}/ArchTests.cmake
     "subdirs(\"${CMAKE_BINARY_DIR}/win32\" \"${CMAKE_BINARY_DIR}/win64\")\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/ArchTests.cmake)
