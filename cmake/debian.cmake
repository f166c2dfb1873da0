# The Debian packages, one per component and named as Debian names them:
# trajet (the programs), libtrajet-discovery-dev (what a developer builds
# against) and, for a shared build, the runtime package named after the
# library's soname (Debian Policy 8.1). Configured with
# -DCMAKE_INSTALL_PREFIX=/usr, GNUInstallDirs puts the library in the
# multiarch directory.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE trajet)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_STRIP_FILES ON)
# Each package has a synopsis of its own, the first line of its description.
# CPack would put any summary but its own default line before each one.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")

# The Debian revision and the package version come from the changelog's
# latest entry, which must be the project's version.
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog debian_latest LIMIT_COUNT 1)
if(NOT debian_latest MATCHES "^trajet \\(([^-)]+)-([^)]+)\\) ")
    message(FATAL_ERROR "cmake/debian/changelog does not begin with an entry for trajet: ${debian_latest}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "cmake/debian/changelog's latest entry is for ${CMAKE_MATCH_1}, "
        "the project is ${PROJECT_VERSION}: write the entry for this version")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_2})

set(discovery_summary "serial port discovery library for C++")
set(discovery_extended [[
The discovery library finds the serial ports that can be opened now by
opening and closing every plausible device name, as trajet does, and can
tell for each candidate why it cannot be opened: absent, permission
denied (with the owning group), in use by another program, not a serial
device, no hardware behind it.]])

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME trajet)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION [[list the serial ports that can be opened now
trajet opens and closes every plausible serial device name of this
machine, prints the names that opened on one line, then asks in French
for a trip number and echoes it.

trajet-survey probes the same names and tells for each one whether it is
available, absent, refused, in use, not a serial device or without
hardware, as a table or as JSON.

Opening a port moves its modem lines (DTR and RTS) for an instant, which
can reset a board that resets on DTR.]])

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtrajet-discovery-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENTS_ALL programs development)

get_target_property(discovery_soversion discovery SOVERSION)
get_target_property(discovery_name discovery OUTPUT_NAME)
if(BUILD_SHARED_LIBS)
    # The package is named after the soname, which carries the interface
    # version (0.MINOR before 1.0): libtrajet_discovery.so.0.1 is in
    # libtrajet-discovery0.1, since Debian's names have no underscore.
    string(REPLACE _ - runtime_package lib${discovery_name}${discovery_soversion})
    list(APPEND CPACK_COMPONENTS_ALL runtime)
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${runtime_package})
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
    set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "${discovery_summary}
${discovery_extended}

This package contains the shared library.")
    # The library's package triggers ldconfig and declares its shlibs
    # itself: CPack, left to it, would write maintainer scripts that call
    # ldconfig, which Debian has replaced with the trigger. So CPack's scan
    # is off for it, and dpkg-shlibdeps runs at cpack time, once the library
    # is built (debian-runtime-depends.cmake). A version that changes the
    # interface changes the soname and so the package's name: what was built
    # against this version needs this package, at this version or later.
    set(control ${CMAKE_CURRENT_BINARY_DIR}/debian/runtime)
    file(WRITE ${control}/shlibs
        "lib${discovery_name} ${discovery_soversion} ${runtime_package} (>= ${PROJECT_VERSION})\n")
    file(WRITE ${control}/triggers "activate-noawait ldconfig\n")
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${control}/shlibs ${control}/triggers)
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS OFF)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    find_program(TRAJET_DPKG_SHLIBDEPS dpkg-shlibdeps)
    file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/debian/cpack-project.cmake CONTENT
"set(TRAJET_DPKG_SHLIBDEPS \"${TRAJET_DPKG_SHLIBDEPS}\")
set(TRAJET_RUNTIME_LIBRARY \"$<TARGET_FILE:discovery>\")
include(\"${PROJECT_SOURCE_DIR}/cmake/debian-runtime-depends.cmake\")
")
    set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/debian/cpack-project.cmake)
    # The programs and the development files come from the same build as
    # the library, and go with that build only.
    set(CPACK_COMPONENT_PROGRAMS_DEPENDS runtime)
    set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
    # dpkg-shlibdeps must find the library the programs need, which is in
    # no installed package yet; the dependency on it is the one above.
    get_target_property(discovery_build_dir discovery BINARY_DIR)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${discovery_build_dir})
    set(development_contents "the development link to the shared library")
else()
    set(development_contents "the static library")
endif()
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "${discovery_summary} - development files
${discovery_extended}

This package contains the header <discovery/discovery.hpp>,
${development_contents},
the CMake package (find_package(trajet) gives trajet::discovery)
and the pkg-config file trajet-discovery.")

# Each package carries the copyright file and the changelog in its own
# documentation directory. They are left out of a plain cmake --install,
# which is no Debian package.
if(NOT TRAJET_GZIP)
    message(WARNING "gzip was not found: the Debian packages will have no changelog or copyright file")
    return()
endif()
add_custom_command(OUTPUT debian/changelog.Debian.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory debian
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/cmake/debian/changelog debian/changelog.Debian
    COMMAND ${TRAJET_GZIP} -9nf debian/changelog.Debian
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
    COMMENT "Compressing the Debian changelog"
    VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS debian/changelog.Debian.gz)
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER ${component} upper)
    install(FILES
        ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
        ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
        COMPONENT ${component}
        EXCLUDE_FROM_ALL)
endforeach()
