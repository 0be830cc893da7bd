# Reads a CHANGELOG.md with cmake/Changelog.cmake as the build does: the newest release gives
# the version and date, every release its Debian entry and AppStream element, and the items of
# an "Unreleased" section, at the top or between releases, reach neither.
# Run: cmake -DSOURCE=<the project> -DWORK=<an empty folder> -P tst_changelog.cmake
file(WRITE "${WORK}/CHANGELOG.md" [=[
# Changelog

## Unreleased

- Not yet released, at the top.

## 0.3.0 (2026-12-20)

- Fixed a & b <c>.

## Unreleased

- Not yet released, in between.

## 0.2.0 (2026-12-15)

- One thing, and another.
]=])
set(PROJECT_SOURCE_DIR "${WORK}")
set(PROJECT_VERSION 0.3.0)
set(METERLING_MAINTAINER_NAME "M")
set(METERLING_MAINTAINER_EMAIL "m@example.org")
include("${SOURCE}/cmake/Changelog.cmake")

function(expect what)
    if(NOT (${ARGN}))
        message(FATAL_ERROR "${what}:\n${METERLING_DEBIAN_CHANGELOG}\n${METERLING_APPSTREAM_RELEASES}")
    endif()
endfunction()
expect("the newest release" METERLING_RELEASE_DATE STREQUAL "2026-12-20")
string(FIND "${METERLING_DEBIAN_CHANGELOG}${METERLING_APPSTREAM_RELEASES}" "Not yet released" unreleased)
expect("no unreleased item" unreleased EQUAL -1)
string(FIND "${METERLING_APPSTREAM_RELEASES}" "<li>Fixed a &amp; b &lt;c&gt;.</li>" escaped)
expect("the 0.3.0 item, escaped" NOT escaped EQUAL -1)
string(FIND "${METERLING_DEBIAN_CHANGELOG}" "meterling (0.2.0) unstable; urgency=medium\n\n  * One thing, and another.\n" older)
expect("the 0.2.0 entry with its item" NOT older EQUAL -1)
