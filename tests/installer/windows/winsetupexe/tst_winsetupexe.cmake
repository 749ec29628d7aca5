# The real Setup.exe under Wine. scripts/build-windows makes it (LMSETUP_WINDOWS=1 scripts/test
# runs that first and sets LMSETUP_WINDOWS_CHECK, which makes a missing Setup.exe a failure);
# a build folder elsewhere is named by LMSETUP_WINDOWS_BUILD_DIR.
set(LMSETUP_WINDOWS_BUILD_DIR ${CMAKE_SOURCE_DIR}/build-windows
    CACHE PATH "The cross build of Setup.exe that the Wine check runs")
# The same program built with the test key only (cmake/TestKeys.cmake), in a folder of its own.
set(LMSETUP_WINDOWS_SIGNED_BUILD_DIR ${CMAKE_BINARY_DIR}/windows-testkey
    CACHE PATH "The cross build of Setup.exe with the tests' signing key")
option(LMSETUP_WINDOWS_CHECK "The Wine check of Setup.exe must run" OFF)
find_program(WSE_WINE wine)
find_program(WSE_WINESERVER wineserver)
find_program(WSE_XVFB Xvfb)
set(WSE_MISSING)
foreach(tool WINE WINESERVER XVFB)
    if(NOT WSE_${tool})
        list(APPEND WSE_MISSING ${tool})
    endif()
endforeach()
if(WSE_MISSING AND LMSETUP_WINDOWS_CHECK)
    message(FATAL_ERROR "The Wine check of Setup.exe needs ${WSE_MISSING} (scripts/setup-deps installs them)")
endif()
string(REPLACE ";" " " WSE_UNAVAILABLE "${WSE_MISSING}")

lmsetup_add_test(tst_winsetupexe SOURCES ${src} TIMEOUT 1500 LABELS wine ENV QTEST_FUNCTION_TIMEOUT=1200000)
target_link_libraries(tst_winsetupexe PRIVATE lmsetup_sampleserver)
target_compile_definitions(tst_winsetupexe PRIVATE
    WSE_WINDOWS_BIN="${LMSETUP_WINDOWS_BUILD_DIR}/bin"
    WSE_SIGNED_WINDOWS_BIN="${LMSETUP_WINDOWS_SIGNED_BUILD_DIR}/bin"
    WSE_PREFIX="${CMAKE_BINARY_DIR}/winsetupexe/wineprefix"
    WSE_WINE="${WSE_WINE}"
    WSE_WINESERVER="${WSE_WINESERVER}"
    WSE_XVFB="${WSE_XVFB}"
    WSE_UNAVAILABLE="${WSE_UNAVAILABLE}"
    WSE_REQUIRED=$<BOOL:${LMSETUP_WINDOWS_CHECK}>)
