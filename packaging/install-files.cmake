# Run by `cmake --install` (and so by cpack): writes the launcher and the systemd user unit for
# the prefix that is being installed to, so both name the installed program.
# Set by the install rules before this runs: TVN_PACKAGING_DIR, TVN_STAGE_DIR, TVN_BINDIR,
# TVN_DATADIR.
if(IS_ABSOLUTE "${TVN_BINDIR}")
  set(bindir "${TVN_BINDIR}")
else()
  set(bindir "${CMAKE_INSTALL_PREFIX}/${TVN_BINDIR}")
endif()
set(program "${bindir}/tolvane")
if(program MATCHES "[\n\"\\\\`$]")
  message(FATAL_ERROR "The install path ${program} cannot be written into the launcher and the unit.")
endif()

# The unit: '%' is a specifier there.
string(REPLACE "%" "%%" TVN_PROGRAM "${program}")
configure_file("${TVN_PACKAGING_DIR}/tolvane.service.in" "${TVN_STAGE_DIR}/tolvane.service" @ONLY)

# The launcher: '%' is a field code, and a path with white space is quoted.
string(REPLACE "%" "%%" TVN_EXEC "${program}")
if(TVN_EXEC MATCHES "[ \t'<>~|&;*?#()]")
  set(TVN_EXEC "\"${TVN_EXEC}\"")
endif()
set(TVN_PROGRAM "${program}")
configure_file("${TVN_PACKAGING_DIR}/tolvane.desktop.in" "${TVN_STAGE_DIR}/tolvane.desktop" @ONLY)

# The user manager reads units of the system from lib/systemd/user of /usr (and /usr/local), but
# those of an install under the home folder (--prefix ~/.local) only from share/systemd/user there
# ($XDG_DATA_HOME/systemd/user).
set(unitdir "${CMAKE_INSTALL_PREFIX}/lib/systemd/user")
set(home "$ENV{HOME}")
if(IS_ABSOLUTE "${home}")
  cmake_path(NORMAL_PATH home)
  cmake_path(SET prefix NORMALIZE "${CMAKE_INSTALL_PREFIX}")
  cmake_path(IS_PREFIX home "${prefix}" NORMALIZE under_home)
  if(under_home AND NOT home STREQUAL "/")
    set(unitdir "${CMAKE_INSTALL_PREFIX}/share/systemd/user")
  endif()
endif()
file(INSTALL DESTINATION "${unitdir}" TYPE FILE FILES "${TVN_STAGE_DIR}/tolvane.service")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${TVN_DATADIR}/applications" TYPE FILE
     FILES "${TVN_STAGE_DIR}/tolvane.desktop")
