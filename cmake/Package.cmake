# cpack -G DEB makes three packages from one install, as Debian splits a
# library: gifconv (the program and its manual), libgifengine1 (the shared
# engine; only when BUILD_SHARED_LIBS is on) and libgifengine-dev (headers,
# the CMake and pkg-config files, and the library to link: the .so link, or
# the static archive). Runtime dependencies come from dpkg-shlibdeps; the
# libraries the metafile player loads on first use (Cairo and its font
# stack) are only recommended, since nothing else needs them.

# Each package carries its copyright and changelog, the changelog compressed.
add_custom_command(OUTPUT "${PROJECT_BINARY_DIR}/changelog.gz"
  COMMAND gzip -9nc "${PROJECT_SOURCE_DIR}/packaging/changelog" > "${PROJECT_BINARY_DIR}/changelog.gz"
  DEPENDS "${PROJECT_SOURCE_DIR}/packaging/changelog" VERBATIM)
add_custom_target(gifconv_changelog ALL DEPENDS "${PROJECT_BINARY_DIR}/changelog.gz")

set(gifconv_packages program dev)
if(BUILD_SHARED_LIBS)
  list(INSERT gifconv_packages 1 runtime)
endif()
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME gifconv)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libgifengine${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libgifengine-dev)
foreach(component IN LISTS gifconv_packages)
  string(TOUPPER ${component} upper)
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" "${PROJECT_BINARY_DIR}/changelog.gz"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}"
    COMPONENT ${component})
endforeach()

set(CPACK_PACKAGE_NAME gifconv)
set(CPACK_PACKAGE_VENDOR "gifconv developers")
set(CPACK_PACKAGE_CONTACT "gifconv developers <maintainers@gifconv.org>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${gifconv_packages})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(gifconv_metafile_libraries
  "libcairo2, libfontconfig1, libfreetype6, fonts-liberation2, fonts-dejavu-core")

set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION graphics)
# A program linked against the shared engine needs the package that has it.
get_target_property(gifconv_engine gifengine TYPE)
get_target_property(gifconv_frontend_links gifconv_frontend LINK_LIBRARIES)
if(gifconv_engine STREQUAL "SHARED_LIBRARY" AND "gifengine" IN_LIST gifconv_frontend_links)
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
  set(CPACK_COMPONENT_PROGRAM_DEPENDS runtime)
endif()
set(CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS "${gifconv_metafile_libraries}")
set(CPACK_COMPONENT_PROGRAM_DESCRIPTION "GIF converter
gifconv turns GIF files into BMP or JPEG pictures (the first frame laid on
the logical screen), and BMP, JPEG, Windows icon and Windows metafile
pictures into one-frame GIF files of at most 256 colours, with a choice of
palettes and error-diffusion dithering. Wildcards convert whole folders on
every core while the output reads as a run of one file after the other.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The loader's cache is refreshed by dpkg's trigger, not by scripts.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/packaging/triggers")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "${gifconv_metafile_libraries}")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "GIF engine library
The GIF engine behind gifconv: it loads, edits and saves GIF documents
(frames, extensions, loops), decodes and encodes LZW, composes the frames of
an animation as a viewer shows them, and imports BMP, JPEG, icon and
metafile pictures with colour reduction and dithering.

This package holds the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
if(BUILD_SHARED_LIBS)
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "libgifengine${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION}), libjpeg-dev, libpng-dev")
else()
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libjpeg-dev, libpng-dev")
endif()
set(CPACK_COMPONENT_DEV_DESCRIPTION "GIF engine library: development files
The GIF engine behind gifconv: it loads, edits and saves GIF documents
(frames, extensions, loops), decodes and encodes LZW, composes the frames of
an animation as a viewer shows them, and imports BMP, JPEG, icon and
metafile pictures with colour reduction and dithering.

This package holds the headers, the CMake package and the pkg-config file.")
include(CPack)
