# Run by `cmake --install` (app/CMakeLists.txt sets the bus_service_* variables): writes the
# session bus's service file with the path the host has once installed and installs it.
# CMAKE_INSTALL_PREFIX is the prefix of this install, never the DESTDIR staging path; a relative
# one stands, as for every other installed file, from the folder the install runs in.

set(prefix "${CMAKE_INSTALL_PREFIX}")
cmake_path(ABSOLUTE_PATH prefix NORMALIZE)
# An absolute bin or data folder replaces the prefix.
cmake_path(APPEND prefix "${bus_service_bindir}" "pivora-host" OUTPUT_VARIABLE PIVORA_HOST_EXEC)
cmake_path(NORMAL_PATH PIVORA_HOST_EXEC)
cmake_path(APPEND prefix "${bus_service_datadir}" "dbus-1" "services" OUTPUT_VARIABLE services)

# The bus splits Exec as a shell would: a path with blanks or quotes in it goes in single
# quotes, each quote of its own closed, escaped and reopened. The file itself escapes each
# backslash, and has no way to hold a line break.
if(PIVORA_HOST_EXEC MATCHES "[\r\n]")
  message(FATAL_ERROR "The bus's service file cannot name a host whose path breaks a line: "
                      "${PIVORA_HOST_EXEC}")
endif()
if(NOT PIVORA_HOST_EXEC MATCHES "^[A-Za-z0-9/._+-]+$")
  string(REPLACE "'" "'\\''" PIVORA_HOST_EXEC "${PIVORA_HOST_EXEC}")
  set(PIVORA_HOST_EXEC "'${PIVORA_HOST_EXEC}'")
  string(REPLACE "\\" "\\\\" PIVORA_HOST_EXEC "${PIVORA_HOST_EXEC}")
endif()
configure_file("${bus_service_template}" "${bus_service_file}" @ONLY)
file(INSTALL DESTINATION "${services}" TYPE FILE FILES "${bus_service_file}")
