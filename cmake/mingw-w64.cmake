# Cross-build for 64-bit Windows with Debian's mingw-w64 (the posix thread model, which gives
# std::thread and std::mutex). Used by the "windows" preset.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TVN_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TVN_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TVN_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TVN_MINGW_PREFIX}-windres)
set(CMAKE_AR ${TVN_MINGW_PREFIX}-gcc-ar-posix CACHE FILEPATH "archiver")
set(CMAKE_RANLIB ${TVN_MINGW_PREFIX}-gcc-ranlib-posix CACHE FILEPATH "ranlib")

# Only the cross tools' own sysroot is searched for headers and libraries; programs run on the
# build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TVN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built here run under Wine when a build step or a test needs to start one.
find_program(TVN_WINE wine)
if(TVN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TVN_WINE})
endif()
