# The Windows build (cross-built with cmake/mingw-w64.cmake, preset "windows"): what differs from
# the Linux build. Included from CMakeLists.txt when WIN32 is set.

enable_language(RC)

# Windows 10 and later; the Unicode forms of every system call; no min/max macros.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
# One self-contained program: the C and C++ runtimes and winpthreads linked in.
add_link_options(-static -static-libgcc -static-libstdc++)

# Header-only libraries come from the build machine's own Debian packages. Only their folders are
# put on the cross compiler's path (all of /usr/include would bring in glibc's headers): a folder
# in the build tree holds links to them.
set(TVN_HOST_INCLUDE ${CMAKE_BINARY_DIR}/host-include)
file(MAKE_DIRECTORY ${TVN_HOST_INCLUDE})
foreach(lib boost nlohmann fmt)
  if(NOT EXISTS /usr/include/${lib})
    message(FATAL_ERROR "/usr/include/${lib} is missing: install libboost-dev nlohmann-json3-dev libfmt-dev (scripts/deps.sh windows)")
  endif()
  if(NOT EXISTS ${TVN_HOST_INCLUDE}/${lib})
    file(CREATE_LINK /usr/include/${lib} ${TVN_HOST_INCLUDE}/${lib} SYMBOLIC)
  endif()
endforeach()
foreach(target Boost::boost nlohmann_json::nlohmann_json fmt::fmt)
  add_library(${target} INTERFACE IMPORTED)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${TVN_HOST_INCLUDE})
endforeach()
# fmt has no MinGW library in Debian: its header-only form.
set_property(TARGET fmt::fmt PROPERTY INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY)

# The system libraries: sockets, the HTTP client, crypto, adapters, the shell and its link
# objects, windows, registry.
set(TVN_WINDOWS_LIBS ws2_32 mswsock winhttp bcrypt iphlpapi shell32 ole32 uuid user32 advapi32)

# The program's sources on Windows: platform/windows*.cpp instead of platform/linux*.cpp and the
# libcurl client (platform/https.cpp). RE2 and utf8proc have no MinGW build: patterns run on the
# standard library's regex and the Unicode rules on the program's own tables (the "windows" preset
# chooses those engines).
if(NOT TVN_PATTERN_ENGINE STREQUAL "std" OR NOT TVN_TEXT_ENGINE STREQUAL "tables")
  message(FATAL_ERROR "The Windows build needs TVN_PATTERN_ENGINE=std and TVN_TEXT_ENGINE=tables (preset windows)")
endif()
function(tvn_windows_sources out_var)
  set(sources ${ARGN})
  list(FILTER sources EXCLUDE REGEX "/platform/(linux[^/]*|https)\\.cpp$")
  set(${out_var} ${sources} PARENT_SCOPE)
endfunction()

# Tolvane.exe: a GUI program (no console window) with its manifest, version block and icon.
function(tvn_windows_program target)
  file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/core/version.h version_line REGEX "appVersion = \"")
  string(REGEX REPLACE ".*appVersion = \"([^\"]+)\".*" "\\1" TVN_APP_VERSION "${version_line}")
  # The four-part file version of this release; raise it with appVersion in core/version.h.
  set(TVN_FILE_VERSION 1.0.0.1)
  string(REPLACE "." "," TVN_FILE_VERSION_COMMAS ${TVN_FILE_VERSION})
  set(TVN_RC_FILEFLAGS 0)
  if(TVN_APP_VERSION MATCHES "-")
    set(TVN_RC_FILEFLAGS VS_FF_PRERELEASE)
  endif()

  set(res ${CMAKE_BINARY_DIR}/resources)
  set(TVN_RC_MANIFEST ${res}/tolvane.manifest)
  set(TVN_RC_ICON ${res}/tolvane.ico)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/windows/tolvane.manifest ${TVN_RC_MANIFEST} @ONLY)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/windows/tolvane.rc.in ${res}/tolvane.rc @ONLY)

  # The icon is drawn from packaging/tolvane.svg at the sizes Windows shows.
  find_program(TVN_RSVG rsvg-convert)
  find_program(TVN_ICOTOOL icotool)
  if(NOT TVN_RSVG OR NOT TVN_ICOTOOL)
    message(FATAL_ERROR "rsvg-convert and icotool make the program's icon: install librsvg2-bin icoutils (scripts/deps.sh windows)")
  endif()
  set(svg ${CMAKE_CURRENT_SOURCE_DIR}/packaging/tolvane.svg)
  set(commands)
  foreach(size 16 24 32 48 64 256)
    list(APPEND commands COMMAND ${TVN_RSVG} -w ${size} -h ${size} -o ${res}/icon-${size}.png ${svg})
  endforeach()
  # The small sizes as bitmaps, the largest as PNG inside the icon (as Windows expects).
  add_custom_command(OUTPUT ${TVN_RC_ICON}
    ${commands}
    COMMAND ${TVN_ICOTOOL} -c -o ${TVN_RC_ICON} ${res}/icon-16.png ${res}/icon-24.png ${res}/icon-32.png
            ${res}/icon-48.png ${res}/icon-64.png -r ${res}/icon-256.png
    DEPENDS ${svg}
    COMMENT "Drawing the program's icon from packaging/tolvane.svg")
  set_source_files_properties(${res}/tolvane.rc PROPERTIES OBJECT_DEPENDS "${TVN_RC_ICON};${TVN_RC_MANIFEST}")

  target_sources(${target} PRIVATE ${res}/tolvane.rc)
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON OUTPUT_NAME Tolvane)
endfunction()

# The tests of the Windows build, run under Wine by CTest in build-win (`ctest --test-dir
# build-win`; ./test runs them): the Windows backend's own tests, the unit tests that need no
# Linux test harness, and the whole program: the API walk against the Windows simulated game, and
# the install and uninstall.
# GoogleTest is built from the source Debian ships in /usr/src/googletest. Each suite runs in a
# Wine prefix of its own, so the processes it starts and counts are only its own.
function(tvn_windows_tests)
  if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
    message(WARNING "/usr/src/googletest is missing (package googletest): the Windows tests are left out")
    return()
  endif()
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(prefixes ${CMAKE_BINARY_DIR}/wine)
  file(MAKE_DIRECTORY ${prefixes})  # Wine makes a prefix only inside a folder that exists
  set(wine_env "WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")

  # The backend and the few core files it needs, compiled in directly: the test does not wait for
  # the whole library.
  file(GLOB backend CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/platform/windows*.cpp)
  add_executable(test_windows ${CMAKE_CURRENT_SOURCE_DIR}/tests/platform/windows_test.cpp ${backend}
    ${CMAKE_CURRENT_SOURCE_DIR}/core/writes.cpp ${CMAKE_CURRENT_SOURCE_DIR}/core/base64url.cpp)
  target_include_directories(test_windows PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(test_windows PRIVATE gtest Boost::boost fmt::fmt nlohmann_json::nlohmann_json Threads::Threads
    ${TVN_WINDOWS_LIBS})
  set_target_properties(test_windows PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  add_test(NAME windows_platform COMMAND test_windows)
  set_tests_properties(windows_platform PROPERTIES TIMEOUT 300
    ENVIRONMENT "${wine_env};WINEPREFIX=${prefixes}/platform")

  # The unit tests that need no sockets or child programs of the Linux test harness, with the
  # harness's folders and settings files. The engine comparison is left out: this build has only
  # the second engines, which pattern_test and text_test run here.
  set(unit_tests core/base64url_test.cpp core/json_test.cpp core/pattern_test.cpp core/text_test.cpp
    chat/lines_test.cpp bot/commands_test.cpp heartbeat/version_test.cpp activity/log_test.cpp
    jobs/validate_test.cpp jobs/queue_test.cpp rat/parse_test.cpp rat/wire_test.cpp rat/conn_test.cpp
    server/routes_test.cpp platform/crypto_test.cpp gamefiles/paths_test.cpp
    gamefiles/admin_test.cpp gamefiles/kvfile_test.cpp gamefiles/options_test.cpp maps/names_test.cpp
    maps/rotation_test.cpp config/config_test.cpp bot/settings_test.cpp bot/stats_test.cpp
    chat/messages_test.cpp login/session_test.cpp login/setup_save_test.cpp server/instance_keys_test.cpp
    install/selfinstall_test.cpp support/settings.cpp)
  list(TRANSFORM unit_tests PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/tests/)
  add_executable(test_unit ${unit_tests} ${CMAKE_CURRENT_SOURCE_DIR}/tools/harness/harness.cpp)
  target_include_directories(test_unit PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_compile_definitions(test_unit PRIVATE TVN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(test_unit PRIVATE tvn gmock gtest_main)
  set_target_properties(test_unit PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  add_test(NAME windows_unit COMMAND test_unit)
  set_tests_properties(windows_unit PROPERTIES TIMEOUT 300
    ENVIRONMENT "${wine_env};WINEPREFIX=${prefixes}/unit")

  # The download packed from this build (scripts/pack-windows.sh).
  add_test(NAME windows_release COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/install/windows_release.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(windows_release PROPERTIES TIMEOUT 120)

  # The whole program under Wine, one CTest test per tests/wine/*.test.js (the API walk, the
  # install and uninstall): Node drives Tolvane.exe, each test in a Wine prefix it makes.
  find_program(TVN_NODE node)
  if(TVN_NODE AND TVN_WINE)
    file(GLOB wine_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/wine/*.test.js)
    foreach(file ${wine_tests})
      get_filename_component(name ${file} NAME)
      string(REPLACE ".test.js" "" name ${name})
      add_test(NAME windows_${name} COMMAND ${TVN_NODE} --test ${file})
      set_tests_properties(windows_${name} PROPERTIES TIMEOUT 400 SKIP_REGULAR_EXPRESSION "# SKIP"
        ENVIRONMENT "TVN_WIN_PROGRAM=$<TARGET_FILE:tolvane>;TVN_WIN_SIMULATOR=$<TARGET_FILE:jo-sim>;TVN_WINE=${TVN_WINE}")
    endforeach()
  else()
    message(WARNING "node or wine not found: the API walk under Wine is left out (scripts/deps.sh windows)")
  endif()
endfunction()
