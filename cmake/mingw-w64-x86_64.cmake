# Cross-compiling for 64-bit Windows with Debian's mingw-w64 compiler, posix-thread variant
# (std::thread and std::mutex need it). LMSETUP_WINDOWS_DEPS is the folder that
# scripts/build-windows filled with the static Windows libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER /usr/bin/${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER /usr/bin/${_triple}-g++-posix)
set(CMAKE_RC_COMPILER /usr/bin/${_triple}-windres)
set(CMAKE_AR /usr/bin/${_triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${_triple}-ranlib CACHE FILEPATH "")

# Passed on to try_compile projects, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LMSETUP_WINDOWS_DEPS)
if(NOT LMSETUP_WINDOWS_DEPS AND DEFINED ENV{LMSETUP_WINDOWS_DEPS})
    set(LMSETUP_WINDOWS_DEPS $ENV{LMSETUP_WINDOWS_DEPS})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
if(LMSETUP_WINDOWS_DEPS)
    list(APPEND CMAKE_FIND_ROOT_PATH
        ${LMSETUP_WINDOWS_DEPS}/qt ${LMSETUP_WINDOWS_DEPS}/quazip ${LMSETUP_WINDOWS_DEPS}/libdeflate)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained program: no libgcc, libstdc++ or winpthread DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
