# Packages made with CPack (`cpack` in a build folder, or the `package` target):
#   windows preset: quorvane-<version>-win64.zip with quorvane.exe, QuorvaneDll.dll, README.txt
#                   (docs/README-windows.txt) and LICENSE.txt
#   native preset:  quorvane_<version>_amd64.deb with the program, its hook library, a desktop
#                   entry, the icon group's images as hicolor icons and a manual page
# The manual page is written by qv_docs from the same table of switches and keys as --help.

set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VENDOR "quorvane developers")
# An address that takes no mail but names the project; Debian's tools want a real domain.
set(CPACK_PACKAGE_CONTACT "quorvane developers <quorvane@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "draw on a frozen picture of the screen")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CHECKSUM SHA256)

# One package per build, of the components listed in CPACK_COMPONENTS_ALL.
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

if(WIN32)
  # The ZIP is flat, with its README beside the program. These rules are EXCLUDE_FROM_ALL, so
  # that a plain `cmake --install` keeps the project's own layout (bin/).
  set(CPACK_COMPONENTS_ALL quorvane)
  install(TARGETS quorvane QuorvaneDll RUNTIME DESTINATION . COMPONENT quorvane EXCLUDE_FROM_ALL)
  # The Windows page of the README and the licence, with the line ends of Windows.
  foreach(pair IN ITEMS "docs/README-windows.txt=README.txt" "LICENSE=LICENSE.txt")
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 from)
    list(GET pair 1 to)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${from})
    file(READ ${PROJECT_SOURCE_DIR}/${from} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${CMAKE_BINARY_DIR}/package-files/${to} "${text}")
    install(FILES ${CMAKE_BINARY_DIR}/package-files/${to} DESTINATION . COMPONENT quorvane EXCLUDE_FROM_ALL)
  endforeach()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_PACKAGE_FILE_NAME quorvane-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  include(CPack)
  return()
endif()

# Writes the manual page and the README's tables (tests/docs checks the README with it).
add_executable(qv_docs ${PROJECT_SOURCE_DIR}/res/tools/qv_docs.cpp)
target_link_libraries(qv_docs PRIVATE qv_core)
set_target_properties(qv_docs PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

if(NOT TARGET quorvane_x11)
  return()
endif()

include(GNUInstallDirs)
# The program, its library and the link on PATH come from the project's install rules (the
# unnamed component); this file adds what a desktop needs besides.
set(CPACK_COMPONENTS_ALL Unspecified quorvane)
set(qv_pkg_dir ${CMAKE_BINARY_DIR}/package-files)
file(MAKE_DIRECTORY ${qv_pkg_dir})
find_program(QV_GZIP gzip REQUIRED)

install(FILES ${PROJECT_SOURCE_DIR}/res/quorvane.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT quorvane)
install(FILES ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT quorvane)

# Debian's copyright file, made from LICENSE: its copyright line, and its text as the licence's
# paragraph (each line indented by a blank, an empty line written " .").
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE qv_license)
if(NOT qv_license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE has no line \"Copyright (c) ...\" followed by the licence's text")
endif()
set(qv_copyright_holder "${CMAKE_MATCH_1}")
string(REPLACE "\n\n" "\n.\n" qv_license_text "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " qv_license_text " ${qv_license_text}")
file(WRITE ${qv_pkg_dir}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: quorvane

Files: *
Copyright: ${qv_copyright_holder}
License: Expat

License: Expat
${qv_license_text}
")
install(FILES ${qv_pkg_dir}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT quorvane)

# The package's changelog, in Debian's form (res/debian/changelog), compressed as Debian keeps it.
add_custom_command(OUTPUT ${qv_pkg_dir}/changelog.gz
  COMMAND ${QV_GZIP} -9nc ${PROJECT_SOURCE_DIR}/res/debian/changelog > ${qv_pkg_dir}/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/res/debian/changelog
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(qv_changelog ALL DEPENDS ${qv_pkg_dir}/changelog.gz)
install(FILES ${qv_pkg_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT quorvane)

# The manual page, from the program's own table.
add_custom_command(OUTPUT ${qv_pkg_dir}/quorvane.1.gz
  COMMAND qv_docs man > ${qv_pkg_dir}/quorvane.1
  # -n: no name or time stamp in the archive, so the page is the same at every build.
  COMMAND ${QV_GZIP} -9nf ${qv_pkg_dir}/quorvane.1
  DEPENDS qv_docs
  COMMENT "Writing the manual page"
  VERBATIM)
add_custom_target(qv_manpage ALL DEPENDS ${qv_pkg_dir}/quorvane.1.gz)
install(FILES ${qv_pkg_dir}/quorvane.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT quorvane)

# Every 32-bit image of the program's icon group becomes a hicolor icon of its size. Without
# icotool (icoutils) the program still builds; the package check then finds the icons missing.
find_program(QV_ICOTOOL icotool)
set(qv_ico ${PROJECT_SOURCE_DIR}/res/quorvane.ico)
set(qv_ico_images)
if(QV_ICOTOOL)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${qv_ico})
  execute_process(COMMAND ${QV_ICOTOOL} -l ${qv_ico} OUTPUT_VARIABLE qv_ico_list
                  RESULT_VARIABLE qv_ico_listed)
  if(NOT qv_ico_listed EQUAL 0)
    message(FATAL_ERROR "icotool cannot read ${qv_ico}")
  endif()
  string(REGEX MATCHALL "--width=([0-9]+) --height=[0-9]+ --bit-depth=32" qv_ico_images
         "${qv_ico_list}")
else()
  message(WARNING "No icotool (icoutils): the package gets no icons")
endif()
set(qv_icons)
foreach(image IN LISTS qv_ico_images)
  string(REGEX REPLACE "--width=([0-9]+) .*" "\\1" size "${image}")
  set(png ${qv_pkg_dir}/icons/${size}x${size}/quorvane.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${qv_pkg_dir}/icons/${size}x${size}
    COMMAND ${QV_ICOTOOL} -x -w ${size} -h ${size} -b 32 -o ${png} ${qv_ico}
    DEPENDS ${qv_ico}
    VERBATIM)
  list(APPEND qv_icons ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          COMPONENT quorvane)
endforeach()
add_custom_target(qv_icons ALL DEPENDS ${qv_icons})

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "quorvane takes a picture of the whole screen, lays it over the screen in a\n\
borderless window and lets you draw on it freehand with the mouse. Keys switch\n\
the pen colour and width, wipe the strokes and end the program; the picture\n\
goes on the clipboard.")
# The package's dependencies come from the libraries the program and its library link, and
# the libraries the program opens only when a start needs them (platform/x11/LazyLibrary.cpp;
# cairo and the portal's bus library in the Wayland module, platform/wayland/WlCairo.cpp and
# WlPortal.cpp; expat for a drawing taken up again, platform/formats/ExpatXml.cpp). The C++ run
# time is linked in, so it is no dependency.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libxext6, libxcursor1, libxdamage1, libxrandr2, libxinerama1, libpng16-16, libexpat1, libcairo2, libsystemd0")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
# CPack writes a postinst and a postrm that run ldconfig for any library under /usr/lib; ours
# are private (found through RUNPATH), so the package goes without them.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebWithoutLdconfig.cmake)
include(CPack)
