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
# The program file read back as Windows reads it: resources (icoutils) and headers.
find_program(WSE_WRESTOOL wrestool)
find_program(WSE_OBJDUMP x86_64-w64-mingw32-objdump)
set(WSE_MISSING)
foreach(tool WINE WINESERVER XVFB WRESTOOL OBJDUMP)
    if(NOT WSE_${tool})
        list(APPEND WSE_MISSING ${tool})
    endif()
endforeach()
# Wine's own copies of DLLs that Windows lacks are switched off in the check (the test asks
# tools/windows/wine-overrides which of them), so that a program importing one fails to start
# as on Windows.
find_path(WSE_WINE_DLLS kernel32.dll NO_DEFAULT_PATH PATHS
    /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/wine/x86_64-windows /usr/lib64/wine/x86_64-windows)
if(WSE_WINE AND NOT WSE_WINE_DLLS)
    list(APPEND WSE_MISSING "the folder of Wine's 64-bit DLLs")
endif()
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
    WSE_WRESTOOL="${WSE_WRESTOOL}"
    WSE_OBJDUMP="${WSE_OBJDUMP}"
    WSE_UNAVAILABLE="${WSE_UNAVAILABLE}"
    WSE_WINE_DLLS="${WSE_WINE_DLLS}"
    WSE_WINE_OVERRIDES="${CMAKE_SOURCE_DIR}/tools/windows/wine-overrides"
    WSE_CHECK_IMPORTS="${CMAKE_SOURCE_DIR}/tools/windows/check-imports"
    WSE_REQUIRED=$<BOOL:${LMSETUP_WINDOWS_CHECK}>)
