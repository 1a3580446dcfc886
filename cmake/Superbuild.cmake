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
                   DEPENDS ${CMAKE_SOURCE_DIR}/scripts/make-wineprefix.sh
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
    STEP_TARGETS configure
    DEPENDS wineprefix)

ExternalProject_Add(win64
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/win64
    CMAKE_ARGS -DSIDECAR_ARCH=win64 -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/toolchain-x86_64.cmake ${arch_args}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    STEP_TARGETS configure
    DEPENDS wineprefix)

# One ctest run covers both cross trees.
file(WRITE ${CMAKE_BINARY_DIR}/ArchTests.cmake
     "subdirs(\"${CMAKE_BINARY_DIR}/win32\" \"${CMAKE_BINARY_DIR}/win64\")\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/ArchTests.cmake)

# Every test that runs Wine shares one session, started detached from the test runner's streams.
add_test(NAME WineSessionStart COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-session.sh start ${SIDECAR_WINEPREFIX})
add_test(NAME WineSessionStop COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-session.sh stop ${SIDECAR_WINEPREFIX})
set_tests_properties(WineSessionStart PROPERTIES FIXTURES_SETUP WineSession)
set_tests_properties(WineSessionStop PROPERTIES FIXTURES_CLEANUP WineSession)

# `cmake --install build --prefix DIR` lays out what ships: the programs of both trees, flat in DIR.
foreach(tree win32 win64)
    install(CODE "execute_process(COMMAND \${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR}/${tree} --prefix \${CMAKE_INSTALL_PREFIX} COMMAND_ERROR_IS_FATAL ANY)")
endforeach()

set(SIDECAR_SHIPPED_FILES Sidecar32.exe dummyfactory32.dll Relauncher.exe sidecar-host.exe SidecarShim64.dll
    SidecarLoader64.dll sidecar-testhost.exe)
add_test(NAME InstalledFolderHoldsWhatShips
         COMMAND ${CMAKE_SOURCE_DIR}/tests/install/check-installed-folder.sh ${CMAKE_BINARY_DIR} ${SIDECAR_SHIPPED_FILES})

# The format decoders' fuzz targets, built natively, run briefly on every test run: a finding fails it.
add_test(NAME NativeFuzzersFindNothing COMMAND ${CMAKE_SOURCE_DIR}/scripts/run-fuzz.sh 20)
set_tests_properties(NativeFuzzersFindNothing PROPERTIES
    TIMEOUT 600 ENVIRONMENT SIDECAR_FUZZ_DIR=${CMAKE_BINARY_DIR}/fuzz)

# Editors on a real display: Xvfb with Wine's X11 driver, started and stopped by the test itself.
# One at a time: a screenshot is read from the screen, where another test's windows would show.
# The VST 2 test editor: a red square at (20, 20)-(120, 120) on a green field, 400 x 300.
add_test(NAME EditorPictures.Vst2EditorShowsItsColoursOverTheHostWindow
         COMMAND ${CMAKE_SOURCE_DIR}/tests/pictures/editor-picture-test.sh ${CMAKE_BINARY_DIR}
                 ${CMAKE_BINARY_DIR}/win32/bin/plugins/sidecar_editor.dll
                 ${CMAKE_BINARY_DIR}/pictures/vst2-editor.png
                 "25,25=224,32,32" "115,115=224,32,32" "125,125=32,192,64" "10,10=32,192,64"
                 "399,299=32,192,64" "200,150=32,192,64")
set_tests_properties(EditorPictures.Vst2EditorShowsItsColoursOverTheHostWindow PROPERTIES
    FIXTURES_REQUIRED WineSession RESOURCE_LOCK PictureDisplay TIMEOUT 300)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/pictures)
# The DirectX gain test filter's first property page: a yellow square on a blue field, 320 x 240.
add_test(NAME EditorPictures.DxPropertyPageShowsItsColoursOverTheHostWindow
         COMMAND ${CMAKE_SOURCE_DIR}/tests/pictures/editor-picture-test.sh ${CMAKE_BINARY_DIR}
                 "{5C1DE0A1-0001-4A11-9D3B-534944454301}"
                 ${CMAKE_BINARY_DIR}/pictures/dx-editor.png
                 "25,25=240,208,32" "115,115=240,208,32" "125,125=32,64,224" "10,10=32,64,224"
                 "319,239=32,64,224")
set_tests_properties(EditorPictures.DxPropertyPageShowsItsColoursOverTheHostWindow PROPERTIES
    FIXTURES_REQUIRED WineSession RESOURCE_LOCK PictureDisplay TIMEOUT 300)
# The VST 3 gain test module's view: a cyan square on a purple field, orange along its right and
# bottom edges (the last 20 pixels), 360 x 240.
add_test(NAME EditorPictures.Vst3ViewShowsItsColoursOverTheHostWindow
         COMMAND ${CMAKE_SOURCE_DIR}/tests/pictures/editor-picture-test.sh ${CMAKE_BINARY_DIR}
                 ${CMAKE_BINARY_DIR}/win32/bin/plugins/sidecar_vst3_gain.vst3
                 ${CMAKE_BINARY_DIR}/pictures/vst3-editor.png
                 "25,25=32,208,224" "115,115=32,208,224" "125,125=160,48,176" "10,10=160,48,176"
                 "339,10=160,48,176" "340,10=240,128,32" "200,219=160,48,176" "200,220=240,128,32"
                 "359,239=240,128,32")
set_tests_properties(EditorPictures.Vst3ViewShowsItsColoursOverTheHostWindow PROPERTIES
    FIXTURES_REQUIRED WineSession RESOURCE_LOCK PictureDisplay TIMEOUT 300)
# The VST 2 test editor wrapped as a VST 3 module, its view in a window of the 64-bit test host:
# first as it opens (400 x 300), then grown by the plug-in itself once parameter 0 passes 0.5
# (500 x 350, green up to the new edges), the host's window following the view.
set(SIDECAR_VST3_FACE_PICTURES
    "ShowsItsViewInTheHostWindow\;-\;size=400x300\;25,25=224,32,32\;115,115=224,32,32\;125,125=32,192,64\;10,10=32,192,64\;399,299=32,192,64"
    "WindowFollowsThePluginsResize\;0=1.0\;size=500x350\;25,25=224,32,32\;125,125=32,192,64\;399,299=32,192,64\;450,200=32,192,64\;200,320=32,192,64\;499,349=32,192,64")
foreach(case IN LISTS SIDECAR_VST3_FACE_PICTURES)
    list(GET case 0 name)
    list(GET case 1 setting)
    list(SUBLIST case 2 -1 checks)
    if(setting STREQUAL "-")
        set(setting "")
    endif()
    add_test(NAME EditorPictures.Vst3Face${name}
             COMMAND ${CMAKE_SOURCE_DIR}/tests/pictures/vst3-face-picture-test.sh ${CMAKE_BINARY_DIR}
                     ${CMAKE_BINARY_DIR}/win32/bin/plugins/sidecar_editor.dll
                     ${CMAKE_BINARY_DIR}/pictures/vst3-face-${name}.png ${setting} -- ${checks})
    set_tests_properties(EditorPictures.Vst3Face${name} PROPERTIES
        FIXTURES_REQUIRED WineSession RESOURCE_LOCK PictureDisplay TIMEOUT 300)
endforeach()
