# Run by `cmake --install`: writes the .desktop entry once the final prefix is known, so that its
# Exec names the installed executable, quoted by METERLING_DESKTOP_EXEC (the program that quotes
# the autostart entry's Exec too). Expects METERLING_DESKTOP_EXEC, METERLING_APP_ID,
# METERLING_BINDIR, METERLING_DATADIR (as in GNUInstallDirs) and METERLING_STAGE (a folder in the
# build tree).
if(IS_ABSOLUTE "${METERLING_BINDIR}")
    set(program "${METERLING_BINDIR}/meterling")
else()
    set(program "${CMAKE_INSTALL_PREFIX}/${METERLING_BINDIR}/meterling")
endif()
execute_process(COMMAND "${METERLING_DESKTOP_EXEC}" "${program}" OUTPUT_VARIABLE METERLING_EXEC
    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "no desktop entry can start ${program}")
endif()

set(entry "${METERLING_STAGE}/${METERLING_APP_ID}.desktop")
configure_file("${CMAKE_CURRENT_LIST_DIR}/${METERLING_APP_ID}.desktop.in" "${entry}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${METERLING_DATADIR}/applications" TYPE FILE
    FILES "${entry}")
