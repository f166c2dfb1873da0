# Installation: the programs and their manual pages, the library with its
# headers, a CMake package (find_package(trajet) gives trajet::discovery) and
# a pkg-config file; and CPack: Debian packages on Linux, a ZIP on Windows.
#
# Every file belongs to one of three components, which the Debian packages
# follow: programs (trajet), runtime (the shared library only, in the package
# named after its soname) and development (libtrajet-discovery-dev).
include(CMakePackageConfigHelpers)

install(TARGETS trajet trajet-survey RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)

if(UNIX)
    # Manual pages are installed compressed, as man reads them and as Debian
    # ships them; gzip -n keeps the name and time out, so builds are alike.
    find_program(TRAJET_GZIP gzip)
    foreach(page IN ITEMS trajet.1 trajet-survey.1)
        if(TRAJET_GZIP)
            add_custom_command(OUTPUT man/${page}.gz
                COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/man/${page} man/${page}
                COMMAND ${TRAJET_GZIP} -9nf man/${page}
                DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}
                COMMENT "Compressing the manual page ${page}"
                VERBATIM)
            list(APPEND manual_pages ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz)
        else()
            list(APPEND manual_pages ${PROJECT_SOURCE_DIR}/man/${page})
        endif()
    endforeach()
    add_custom_target(manual_pages ALL DEPENDS ${manual_pages})
    install(FILES ${manual_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
endif()

# cmake --install --strip (and CPack) strips programs and shared libraries
# but leaves the compiler's .comment and .note sections, and does not touch
# a static library. Stripping is finished here as Debian's own tools do it:
# those sections go, and a static library loses its debugging sections.
function(trajet_finish_strip component directory)
    if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR NOT CMAKE_STRIP)
        return()
    endif()
    if(IS_ABSOLUTE ${directory})
        set(installed "\$ENV{DESTDIR}${directory}")
    else()
        set(installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${directory}")
    endif()
    foreach(target IN LISTS ARGN)
        get_target_property(type ${target} TYPE)
        set(options --remove-section=.comment --remove-section=.note)
        if(type STREQUAL "STATIC_LIBRARY")
            list(APPEND options --strip-debug --enable-deterministic-archives)
        endif()
        install(CODE "
            if(CMAKE_INSTALL_DO_STRIP)
                execute_process(COMMAND \"${CMAKE_STRIP}\" ${options} \"${installed}/$<TARGET_FILE_NAME:${target}>\"
                    COMMAND_ERROR_IS_FATAL ANY)
            endif()"
            COMPONENT ${component})
    endforeach()
endfunction()
trajet_finish_strip(programs ${CMAKE_INSTALL_BINDIR} trajet trajet-survey)
if(BUILD_SHARED_LIBS)
    trajet_finish_strip(runtime ${CMAKE_INSTALL_LIBDIR} discovery)
else()
    trajet_finish_strip(development ${CMAKE_INSTALL_LIBDIR} discovery)
endif()

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/trajet)
install(EXPORT trajet-targets NAMESPACE trajet:: DESTINATION ${config_dir} COMPONENT development)
configure_package_config_file(cmake/trajet-config.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/trajet-config.cmake
    INSTALL_DESTINATION ${config_dir})
# Before 1.0 a minor version may break the interface: 0.4 is no 0.3.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/trajet-config-version.cmake
    COMPATIBILITY ${TRAJET_VERSION_COMPATIBILITY})
install(FILES
    ${CMAKE_CURRENT_BINARY_DIR}/trajet-config.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/trajet-config-version.cmake
    DESTINATION ${config_dir}
    COMPONENT development)

# The pkg-config file names its prefix relative to its own place, so an
# installation moved elsewhere (cmake --install --prefix, an unpacked ZIP)
# still points at its own headers and library.
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR} OR IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
    set(pc_prefix ${CMAKE_INSTALL_PREFIX})
    set(pc_libdir ${CMAKE_INSTALL_FULL_LIBDIR})
    set(pc_includedir ${CMAKE_INSTALL_FULL_INCLUDEDIR})
else()
    file(RELATIVE_PATH pc_up /prefix/${pc_dir} /prefix)
    string(REGEX REPLACE "/$" "" pc_up ${pc_up})
    set(pc_prefix "\${pcfiledir}/${pc_up}")
    set(pc_libdir "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
    set(pc_includedir "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
set(pc_cflags "")
set(pc_libs_private "")
if(NOT BUILD_SHARED_LIBS)
    set(pc_cflags " -DDISCOVERY_STATIC_DEFINE")
    # A static library brings none of its own dependencies: its users link them.
    get_target_property(discovery_needs discovery LINK_LIBRARIES)
    if(NOT discovery_needs)
        set(discovery_needs "")
    endif()
    foreach(library IN LISTS discovery_needs)
        if(library MATCHES "^[A-Za-z0-9_.+-]+$" AND NOT TARGET ${library})
            string(APPEND pc_libs_private " -l${library}")
        elseif(library)
            message(FATAL_ERROR "trajet-discovery.pc cannot name the library's dependency ${library}: "
                "write it in cmake/packaging.cmake")
        endif()
    endforeach()
endif()
configure_file(cmake/trajet-discovery.pc.in ${CMAKE_CURRENT_BINARY_DIR}/trajet-discovery.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/trajet-discovery.pc DESTINATION ${pc_dir} COMPONENT development)

set(CPACK_PACKAGE_NAME trajet)
set(CPACK_PACKAGE_VENDOR "trajet")
set(CPACK_PACKAGE_CONTACT "trajet developers <dev@trajet.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
# Shown by the installers that ask for consent. Neither generator used here
# reads it: a Debian package says its licence in its copyright file
# (cmake/debian.cmake), and the ZIP carries the file itself.
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
if(WIN32)
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT programs)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
    set(CPACK_PACKAGE_FILE_NAME trajet-${PROJECT_VERSION}-windows-x86_64)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    include(cmake/debian.cmake)
endif()
include(CPack)
