# Run by `cmake --install`: writes the .desktop entry once the final prefix is known, so that its
# Exec names the installed executable. Expects METERLING_APP_ID, METERLING_BINDIR,
# METERLING_DATADIR (as in GNUInstallDirs) and METERLING_STAGE (a folder in the build tree).
if(IS_ABSOLUTE "${METERLING_BINDIR}")
    set(program "${METERLING_BINDIR}/meterling")
else()
    set(program "${CMAKE_INSTALL_PREFIX}/${METERLING_BINDIR}/meterling")
endif()
if(program MATCHES "[\n\r\t]")
    message(FATAL_ERROR "the install prefix holds a control character: ${program}")
endif()

if(program MATCHES "^[A-Za-z0-9/._+-]+$")
    set(METERLING_EXEC "${program}")
else()
    # A quoted argument: backslash before \ " ` $; then the value's own string escaping doubles
    # every backslash, and % is written %%.
    string(REPLACE "\\" "\\\\" quoted "${program}")
    string(REPLACE "\"" "\\\"" quoted "${quoted}")
    string(REPLACE "`" "\\`" quoted "${quoted}")
    string(REPLACE "$" "\\$" quoted "${quoted}")
    string(REPLACE "\\" "\\\\" quoted "${quoted}")
    string(REPLACE "%" "%%" quoted "${quoted}")
    set(METERLING_EXEC "\"${quoted}\"")
endif()

set(entry "${METERLING_STAGE}/${METERLING_APP_ID}.desktop")
configure_file("${CMAKE_CURRENT_LIST_DIR}/${METERLING_APP_ID}.desktop.in" "${entry}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${METERLING_DATADIR}/applications" TYPE FILE
    FILES "${entry}")
