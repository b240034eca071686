# Installing and packaging. Two layouts of the same programs:
#  - component "system" (cmake --install, the Debian package): programs in
#    bin/, their helpers and the tools in libexec/buildoc/ (the tools also as
#    bin/buildoc-*), desktop entries, icons, AppStream files and a sample
#    data folder under share/; the data comes from the folder buildoc.ini names.
#  - component "portable" (the .tar.gz): one program folder as in build/bin/,
#    the sample data beside the programs and the tools in tools/.
# Rules name targets only, so moving sources around leaves them alone.
include(GNUInstallDirs)

# Placeholders until the project has a site and a domain of its own: the
# desktop and AppStream ids, the homepage and the screenshots' addresses.
set(BUILDOC_RDNS "org.buildoc" CACHE STRING "Reverse-DNS prefix of the desktop and AppStream ids")
set(BUILDOC_HOMEPAGE "https://buildoc.example.org" CACHE STRING "Project homepage (placeholder)")
set(BUILDOC_DEVELOPER "Buildoc team")
set(BUILDOC_MAINTAINER "Buildoc team <buildoc@example.org>")
set(BUILDOC_RELEASE_DATE "2026-12-13")

set(BUILDOC_PROGRAMS archiva firmbook)
set(BUILDOC_HELPERS archiva_extract rangeread_sqlite rangeread_sqlcipher)
set(BUILDOC_TOOLS make_catalogue make_directory export_catalogue export_directory import_jet
    migrate_to_server archiva_index)
set(BUILDOC_HELPER_DIR ${CMAKE_INSTALL_LIBEXECDIR}/buildoc)

# The programs look for their helpers here, relative to their own folder;
# finding the folder is also how they know they are installed.
file(RELATIVE_PATH BUILDOC_HELPER_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR}
    ${CMAKE_INSTALL_FULL_LIBEXECDIR}/buildoc)
target_compile_definitions(data_pg PRIVATE BUILDOC_HELPER_FOLDER="${BUILDOC_HELPER_FROM_BIN}")
# Lets the desktop match a program's windows with its menu entry and icon.
foreach(program ${BUILDOC_PROGRAMS})
    target_compile_definitions(${program} PRIVATE BUILDOC_DESKTOP_ID="${BUILDOC_RDNS}.${program}")
endforeach()

set(PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)

# --- the sample data folder, made afresh from assets/sample/ ---------------
set(SAMPLE_OUT ${PACKAGING_OUT}/sample)
file(GLOB_RECURSE sample_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/assets/sample/*)
add_custom_command(
    OUTPUT ${SAMPLE_OUT}/tvurl.dat ${SAMPLE_OUT}/data/com.mdb
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${SAMPLE_OUT}
    COMMAND ${CMAKE_COMMAND}
        -DMAKE_CATALOGUE=$<TARGET_FILE:make_catalogue>
        -DMAKE_DIRECTORY=$<TARGET_FILE:make_directory>
        -DSAMPLE_DIR=${PROJECT_SOURCE_DIR}/assets/sample
        -DBIN_DIR=${SAMPLE_OUT}
        -P ${PROJECT_SOURCE_DIR}/assets/make_sample.cmake
    DEPENDS make_catalogue make_directory ${sample_sources}
    COMMENT "Sample data folder for the packages"
    VERBATIM)

# --- icons: the SVG and PNG sizes drawn from it ----------------------------
add_executable(render_icon ${PACKAGING_DIR}/rendericon.cpp)
target_link_libraries(render_icon PRIVATE Qt6::Gui Qt6::Svg)
set_target_properties(render_icon PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PACKAGING_OUT})
set(BUILDOC_ICON_SIZES 16 22 24 32 48 64 128 256)
set(icon_outputs)
foreach(program ${BUILDOC_PROGRAMS})
    set(id ${BUILDOC_RDNS}.${program})
    set(svg ${PROJECT_SOURCE_DIR}/assets/${program}/icon.svg)
    set(pngs)
    foreach(size ${BUILDOC_ICON_SIZES})
        list(APPEND pngs ${PACKAGING_OUT}/icons/${size}x${size}/${id}.png)
    endforeach()
    add_custom_command(
        OUTPUT ${pngs}
        COMMAND render_icon ${svg} ${PACKAGING_OUT}/icons ${id} ${BUILDOC_ICON_SIZES}
        DEPENDS render_icon ${svg}
        COMMENT "Icons of ${program}"
        VERBATIM)
    list(APPEND icon_outputs ${pngs})

    configure_file(${PACKAGING_DIR}/${program}.desktop.in ${PACKAGING_OUT}/${id}.desktop @ONLY)
    configure_file(${PACKAGING_DIR}/${program}.metainfo.xml.in
        ${PACKAGING_OUT}/${id}.metainfo.xml @ONLY)
endforeach()
add_custom_target(package_files ALL DEPENDS ${icon_outputs}
    ${SAMPLE_OUT}/tvurl.dat ${SAMPLE_OUT}/data/com.mdb)

# The tools under names of their own in bin/: links into the helper folder,
# where import_jet finds the make_ tools beside itself.
set(tool_links)
file(MAKE_DIRECTORY ${PACKAGING_OUT}/links)
foreach(tool ${BUILDOC_TOOLS})
    string(REPLACE "_" "-" name "buildoc-${tool}")
    file(RELATIVE_PATH target ${CMAKE_INSTALL_FULL_BINDIR}
        ${CMAKE_INSTALL_FULL_LIBEXECDIR}/buildoc/${tool})
    file(CREATE_LINK ${target} ${PACKAGING_OUT}/links/${name} SYMBOLIC)
    list(APPEND tool_links ${PACKAGING_OUT}/links/${name})
endforeach()

# --- component "system" -----------------------------------------------------
install(TARGETS ${BUILDOC_PROGRAMS} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT system)
install(TARGETS ${BUILDOC_HELPERS} ${BUILDOC_TOOLS} DESTINATION ${BUILDOC_HELPER_DIR}
    COMPONENT system)
install(FILES ${tool_links} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT system)
foreach(program ${BUILDOC_PROGRAMS})
    set(id ${BUILDOC_RDNS}.${program})
    install(FILES ${PACKAGING_OUT}/${id}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT system)
    install(FILES ${PACKAGING_OUT}/${id}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT system)
    install(FILES ${PROJECT_SOURCE_DIR}/assets/${program}/icon.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${id}.svg COMPONENT system)
    foreach(size ${BUILDOC_ICON_SIZES})
        install(FILES ${PACKAGING_OUT}/icons/${size}x${size}/${id}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            COMPONENT system)
    endforeach()
endforeach()
install(DIRECTORY ${SAMPLE_OUT}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/buildoc/sample
    COMPONENT system)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/INSTALL.md
    ${PACKAGING_DIR}/buildoc.ini.example
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/buildoc COMPONENT system)

# --- component "portable" ---------------------------------------------------
install(TARGETS ${BUILDOC_PROGRAMS} ${BUILDOC_HELPERS} DESTINATION .
    COMPONENT portable EXCLUDE_FROM_ALL)
install(TARGETS ${BUILDOC_TOOLS} DESTINATION tools COMPONENT portable EXCLUDE_FROM_ALL)
install(DIRECTORY ${SAMPLE_OUT}/ DESTINATION . COMPONENT portable EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/INSTALL.md
    ${PACKAGING_DIR}/buildoc.ini.example DESTINATION . COMPONENT portable EXCLUDE_FROM_ALL)

# --- CPack: a Debian package and the portable archive ----------------------
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE BUILDOC_ARCH
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_PACKAGE_NAME "buildoc")
set(CPACK_PACKAGE_VENDOR "${BUILDOC_DEVELOPER}")
set(CPACK_PACKAGE_CONTACT "${BUILDOC_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "construction-engineering document catalogue and company directory")
set(CPACK_PACKAGE_DESCRIPTION
    "Archiva (工程技术资料库) keeps a three-level catalogue of construction-engineering
documents as its menu bar, opens them with the desktop's applications and finds
them by title or by the words inside them. Firmbook (公司信息) searches an
encrypted company directory by any mix of nine fields. Both read their data
from a folder named in /etc/xdg/buildoc/buildoc.ini or from a PostgreSQL server.")
set(CPACK_STRIP_FILES ON)
set(CPACK_SYSTEM_NAME "${BUILDOC_ARCH}")
set(CPACK_PROJECT_CONFIG_FILE ${PACKAGING_DIR}/cpack-generators.cmake)
set(CPACK_SYSTEM_PROCESSOR "${BUILDOC_ARCH}")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${BUILDOC_HOMEPAGE}")
# The libraries linked come from dpkg-shlibdeps; these are run, not linked:
# the desktop's opener, and the readers of the full-text index.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "fonts-noto-cjk, qt6-translations-l10n, antiword, wv, catdoc, poppler-utils, tesseract-ocr, tesseract-ocr-chi-sim")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "mdbtools, sqlcipher, qt6-wayland")
include(CPack)

# The packages as a user meets them (packaging/check-package.sh says what).
add_test(NAME package_check COMMAND ${PACKAGING_DIR}/check-package.sh ${CMAKE_BINARY_DIR})
set_tests_properties(package_check PROPERTIES TIMEOUT 600)
