# The Windows layer checked against real Win32. One scenario program is built twice: natively
# over the simulation, and with the mingw-w64 cross compiler over the real calls, which Wine
# runs in a private prefix. The cross build is part of the normal build, so a Windows-only
# source that stops compiling fails it.
set(W32C_SOURCE ${CMAKE_CURRENT_LIST_DIR})
set(W32C_OUT ${CMAKE_BINARY_DIR}/win32check)
set(W32C_PREFIX ${W32C_OUT}/wineprefix)
file(MAKE_DIRECTORY ${W32C_OUT})

add_executable(win32check ${W32C_SOURCE}/Win32Scenarios.cpp
    ${CMAKE_SOURCE_DIR}/installer/windows/Win32ApiSimulated.cpp ${CMAKE_SOURCE_DIR}/installer/windows/Utf8.cpp)
set_target_properties(win32check PROPERTIES AUTOMOC OFF)
target_compile_definitions(win32check PRIVATE WIN32CHECK_SIMULATED)
target_include_directories(win32check PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(win32check PRIVATE lmsetup_options)

find_program(W32C_MINGW_CXX x86_64-w64-mingw32-g++)
find_program(W32C_WINE wine)
find_program(W32C_WINESERVER wineserver)
find_program(W32C_OSSLSIGNCODE osslsigncode)
find_program(W32C_OPENSSL openssl)
find_program(W32C_FLOCK flock)
set(W32C_MISSING)
foreach(tool MINGW_CXX WINE WINESERVER OSSLSIGNCODE OPENSSL FLOCK)
    if(NOT W32C_${tool})
        list(APPEND W32C_MISSING ${tool})
    endif()
endforeach()
if(W32C_MISSING AND "$ENV{CI}" STREQUAL "true")
    message(FATAL_ERROR "The check against real Win32 needs ${W32C_MISSING} (scripts/setup-deps installs them)")
elseif(W32C_MISSING)
    message(STATUS "Check against real Win32 left out, missing: ${W32C_MISSING}")
endif()

if(W32C_MINGW_CXX)
    set(W32C_FLAGS -O1 -std=c++17 -Wall -Wextra -I${CMAKE_SOURCE_DIR})
    set(W32C_LIBS -ladvapi32 -lshell32 -lwintrust -lole32 -luuid)
    set(W32C_HEADERS ${CMAKE_SOURCE_DIR}/installer/windows/Win32Api.h ${CMAKE_SOURCE_DIR}/installer/windows/Utf8.h)
    add_custom_command(OUTPUT ${W32C_OUT}/Win32ApiWindows.o
        COMMAND ${W32C_MINGW_CXX} ${W32C_FLAGS} -c ${CMAKE_SOURCE_DIR}/installer/windows/Win32ApiWindows.cpp
            -o ${W32C_OUT}/Win32ApiWindows.o
        DEPENDS ${CMAKE_SOURCE_DIR}/installer/windows/Win32ApiWindows.cpp ${W32C_HEADERS}
        COMMENT "Cross-compiling the real Windows layer" VERBATIM)
    add_custom_command(OUTPUT ${W32C_OUT}/Utf8.o
        COMMAND ${W32C_MINGW_CXX} ${W32C_FLAGS} -c ${CMAKE_SOURCE_DIR}/installer/windows/Utf8.cpp -o ${W32C_OUT}/Utf8.o
        DEPENDS ${CMAKE_SOURCE_DIR}/installer/windows/Utf8.cpp ${W32C_HEADERS}
        COMMENT "Cross-compiling the UTF-16 conversion" VERBATIM)
    add_custom_command(OUTPUT ${W32C_OUT}/Win32Scenarios.o
        COMMAND ${W32C_MINGW_CXX} ${W32C_FLAGS} -c ${W32C_SOURCE}/Win32Scenarios.cpp -o ${W32C_OUT}/Win32Scenarios.o
        DEPENDS ${W32C_SOURCE}/Win32Scenarios.cpp ${W32C_HEADERS}
        COMMENT "Cross-compiling the Windows layer scenarios" VERBATIM)
    # A console program, and a GUI-subsystem one like the installer for the console output.
    add_custom_command(OUTPUT ${W32C_OUT}/win32check.exe ${W32C_OUT}/win32check-gui.exe
        COMMAND ${W32C_MINGW_CXX} -static ${W32C_OUT}/Win32Scenarios.o ${W32C_OUT}/Win32ApiWindows.o
            ${W32C_OUT}/Utf8.o -o ${W32C_OUT}/win32check.exe ${W32C_LIBS}
        COMMAND ${W32C_MINGW_CXX} -static -mwindows ${W32C_OUT}/Win32Scenarios.o ${W32C_OUT}/Win32ApiWindows.o
            ${W32C_OUT}/Utf8.o -o ${W32C_OUT}/win32check-gui.exe ${W32C_LIBS}
        DEPENDS ${W32C_OUT}/Win32Scenarios.o ${W32C_OUT}/Win32ApiWindows.o ${W32C_OUT}/Utf8.o
        COMMENT "Linking the Windows layer scenarios" VERBATIM)
    add_custom_command(OUTPUT ${W32C_OUT}/exitcode.exe
        COMMAND ${W32C_MINGW_CXX} -static ${W32C_FLAGS} ${W32C_SOURCE}/ExitCode.cpp -o ${W32C_OUT}/exitcode.exe
        DEPENDS ${W32C_SOURCE}/ExitCode.cpp
        COMMENT "Cross-compiling the exit code helper" VERBATIM)
    add_custom_target(win32check_exe ALL
        DEPENDS ${W32C_OUT}/win32check.exe ${W32C_OUT}/win32check-gui.exe ${W32C_OUT}/exitcode.exe)
endif()

if(W32C_MISSING)
    string(REPLACE ";" " " W32C_MISSING_TEXT "${W32C_MISSING}")
    set(W32C_UNAVAILABLE "missing ${W32C_MISSING_TEXT}")
else()
    set(W32C_UNAVAILABLE "")
    configure_file(${W32C_SOURCE}/wine-run.in ${W32C_OUT}/wine-run @ONLY
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    configure_file(${W32C_SOURCE}/wine-shortcut.in ${W32C_OUT}/wine-shortcut @ONLY
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()

lmsetup_add_test(tst_win32check SOURCES ${W32C_SOURCE}/tst_win32check.cpp TIMEOUT 900 LABELS wine)
add_dependencies(tst_win32check win32check)
if(TARGET win32check_exe)
    add_dependencies(tst_win32check win32check_exe)
endif()
target_compile_definitions(tst_win32check PRIVATE
    WIN32CHECK_NATIVE="$<TARGET_FILE:win32check>"
    WIN32CHECK_OUT="${W32C_OUT}"
    WIN32CHECK_PREFIX="${W32C_PREFIX}"
    WIN32CHECK_OPENSSL="${W32C_OPENSSL}"
    WIN32CHECK_OSSLSIGNCODE="${W32C_OSSLSIGNCODE}"
    WIN32CHECK_UNAVAILABLE="${W32C_UNAVAILABLE}")
set_tests_properties(tst_win32check PROPERTIES RESOURCE_LOCK wineprefix)
