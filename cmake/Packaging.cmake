# The Debian package: `cpack -G DEB` in a build tree configured with CMAKE_INSTALL_PREFIX=/usr
# (scripts/package.sh does both; the prefix is compiled in, and "Launch at login" is offered only
# when the program runs from there). What it holds is what `cmake --install` puts under the prefix,
# plus the package's copyright file and changelog under share/doc/meterling.

include(GNUInstallDirs)

# A package is built for one Debian release, against its libraries: its version says which
# (0.2.0~deb12, 0.2.0~deb13), so that the two are never taken for one another, and a system
# upgraded from 12 to 13 takes the one for 13 as newer.
cmake_host_system_information(RESULT distribution QUERY DISTRIB_ID)
cmake_host_system_information(RESULT distribution_version QUERY DISTRIB_VERSION_ID)
set(suffix "")
if(distribution STREQUAL "debian" AND distribution_version MATCHES "^[0-9]+$")
    set(suffix "~deb${distribution_version}")
endif()
set(METERLING_PACKAGE_SUFFIX "${suffix}" CACHE STRING
    "What the Debian package's version adds to the project's: the release it is built for")
set(package_version "${PROJECT_VERSION}${METERLING_PACKAGE_SUFFIX}")
string(REPLACE "meterling (${PROJECT_VERSION})" "meterling (${package_version})"
    package_changelog "${METERLING_DEBIAN_CHANGELOG}")

# Debian wants the documentation compressed with gzip -9n (no name, no time stamp), so that
# the package is the same byte for byte from one build to the next.
set(package_doc_dir "${CMAKE_CURRENT_BINARY_DIR}/package-doc")
file(WRITE "${package_doc_dir}/changelog.new" "${package_changelog}\n")
configure_file("${package_doc_dir}/changelog.new" "${package_doc_dir}/changelog" COPYONLY)
configure_file("${PROJECT_SOURCE_DIR}/cmake/copyright.in" "${package_doc_dir}/copyright" @ONLY)
add_custom_command(OUTPUT "${package_doc_dir}/changelog.gz"
    COMMAND sh -c "gzip -9nc changelog > changelog.gz"
    DEPENDS "${package_doc_dir}/changelog"
    WORKING_DIRECTORY "${package_doc_dir}" VERBATIM)
add_custom_target(meterling_package_doc ALL DEPENDS "${package_doc_dir}/changelog.gz")

set(package_doc_install_dir "${CMAKE_INSTALL_DATADIR}/doc/meterling")
install(FILES "${package_doc_dir}/copyright" DESTINATION "${package_doc_install_dir}")
install(FILES "${package_doc_dir}/changelog.gz" DESTINATION "${package_doc_install_dir}")

set(CPACK_GENERATOR DEB)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME meterling)
set(CPACK_PACKAGE_VERSION "${package_version}")
set(CPACK_PACKAGE_VENDOR "${METERLING_MAINTAINER_NAME}")
set(CPACK_PACKAGE_CONTACT "${METERLING_MAINTAINER_NAME} <${METERLING_MAINTAINER_EMAIL}>")
# The first line is the synopsis; CPack indents the rest and writes its empty lines as " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "tray meter of Claude Code usage limits
Meterling shows how much of your Claude Code usage allowance is used up,
as a short text such as \"S 42% · W 40% · F 3% · L 20%\": the current
five-hour session, the seven-day window, the model-scoped Fable limit,
and a daily budget that makes the rest of the week's allowance last
until its reset.

It puts an icon in the desktop's tray (StatusNotifierItem, with the text
as its label where the panel shows one, or XEmbed) whose menu shows each
limit with the time until it resets. It can refresh only while Claude is
open, start at login, keep a history of its readings with charts, and
notify when a limit comes near.

For status bars such as waybar, polybar, i3blocks and tmux, meterling
--watch prints a line at each change (plain text or waybar's JSON) and
meterling --print prints it once. The figures come from the Claude Code
command-line tool, which is not part of this package.")
set(CPACK_PACKAGE_FILE_NAME "meterling_${package_version}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${METERLING_WEBSITE_URL}")
# The libraries the executable and the tray module link are found by dpkg-shlibdeps; Qt's xcb
# platform plugin, which the tray loads at run time, is not linked, so it is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

include(CPack)
