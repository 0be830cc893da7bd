# Reads CHANGELOG.md, the one place where releases are written down, into what the build makes of
# it: METERLING_RELEASE_VERSION and METERLING_RELEASE_DATE (the newest release),
# METERLING_DEBIAN_CHANGELOG (the Debian package's changelog, without the maintainer lines, which
# cmake/changelog.in adds per release) and METERLING_APPSTREAM_RELEASES (the metadata's <release>
# elements).
file(STRINGS "${PROJECT_SOURCE_DIR}/CHANGELOG.md" changelog_lines ENCODING UTF-8)
set(METERLING_DEBIAN_CHANGELOG "")
set(METERLING_APPSTREAM_RELEASES "")
set(release_version "")
set(release_items "")
# Releases of one day: an earlier one at an earlier hour, so that each entry is newer than the
# one before it, as Debian wants.
set(release_hour 23)

# Appends the release read so far to both outputs.
macro(meterling_flush_release)
    if(release_version)
        execute_process(COMMAND date -u -R -d "${release_date} ${release_hour}:00"
            OUTPUT_VARIABLE release_rfc2822 OUTPUT_STRIP_TRAILING_WHITESPACE
            COMMAND_ERROR_IS_FATAL ANY)
        set(debian_items "")
        set(appstream_items "")
        foreach(item IN LISTS release_items)
            string(REPLACE "&" "&amp;" xml_item "${item}")
            string(REPLACE "<" "&lt;" xml_item "${xml_item}")
            string(REPLACE ">" "&gt;" xml_item "${xml_item}")
            string(APPEND appstream_items "          <li>${xml_item}</li>\n")
            # Debian wraps at 80 columns: the item's words, continued under its first letter.
            string(REPLACE " " ";" words "${item}")
            set(line "  *")
            foreach(word IN LISTS words)
                string(LENGTH "${line} ${word}" length)
                if(length GREATER 78 AND NOT line STREQUAL "  *")
                    string(APPEND debian_items "${line}\n")
                    set(line "   ")
                endif()
                string(APPEND line " ${word}")
            endforeach()
            string(APPEND debian_items "${line}\n")
        endforeach()
        string(APPEND METERLING_DEBIAN_CHANGELOG
            "meterling (${release_version}) unstable; urgency=medium\n\n${debian_items}\n"
            " -- ${METERLING_MAINTAINER_NAME} <${METERLING_MAINTAINER_EMAIL}>  ${release_rfc2822}\n\n")
        math(EXPR release_hour "${release_hour} - 1")
        string(APPEND METERLING_APPSTREAM_RELEASES
            "    <release version=\"${release_version}\" date=\"${release_date}\">\n"
            "      <description>\n        <ul>\n${appstream_items}        </ul>\n"
            "      </description>\n    </release>\n")
    endif()
endmacro()

foreach(line IN LISTS changelog_lines)
    if(line MATCHES "^## ([0-9]+\\.[0-9]+\\.[0-9]+) \\(([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])\\)$")
        meterling_flush_release()
        if(NOT METERLING_RELEASE_VERSION)
            set(METERLING_RELEASE_VERSION "${CMAKE_MATCH_1}")
            set(METERLING_RELEASE_DATE "${CMAKE_MATCH_2}")
        endif()
        set(release_version "${CMAKE_MATCH_1}")
        set(release_date "${CMAKE_MATCH_2}")
        set(release_items "")
    elseif(line MATCHES "^## ")
        # Any other section, such as "## Unreleased", is in no release: its items go nowhere.
        meterling_flush_release()
        set(release_version "")
        set(release_items "")
    elseif(release_version AND line MATCHES "^- (.+)$")
        # A list element must not hold a semicolon.
        string(REPLACE ";" "," item "${CMAKE_MATCH_1}")
        list(APPEND release_items "${item}")
    endif()
endforeach()
meterling_flush_release()
string(STRIP "${METERLING_DEBIAN_CHANGELOG}" METERLING_DEBIAN_CHANGELOG)
if(NOT METERLING_RELEASE_VERSION STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "CHANGELOG.md's newest release is ${METERLING_RELEASE_VERSION}, the project's version ${PROJECT_VERSION}")
endif()
