# Installation: the engine library (static unless BUILD_SHARED_LIBS), its
# public headers under include/gifengine/, the program, its man page, a CMake
# package (find_package(gifengine CONFIG) -> gifengine::gifengine), a
# pkg-config file, and a Debian package through CPack.
# Libraries go to the multiarch folder wherever the prefix is (Debian's
# loader looks in /usr/local/lib/<triplet> too), so the packages made from
# this tree have the layout Debian's policy asks for.
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT DEFINED CMAKE_INSTALL_LIBDIR)
  set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH "Object code libraries")
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
# Three packages are made from one install (cmake/Package.cmake): what is
# not said otherwise belongs to the development files.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME dev)

# The public headers: include/gifengine/ as it stands, plus the generated
# version header. They include nothing of the engine's insides, so programs
# need one -I (the include directory) and see none of the engine's types.
file(GLOB gifengine_headers CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/include/gifengine/*.h")
install(FILES ${gifengine_headers} "${PROJECT_BINARY_DIR}/include/gifengine/version.h"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/gifengine")

set_target_properties(gifengine PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
install(TARGETS gifengine EXPORT gifengineTargets
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT dev
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT runtime NAMELINK_COMPONENT dev
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
  INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
# The program links the engine's layers in statically (gifengine_internal),
# so it needs no search path to the library.
install(TARGETS gifconv RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT program)
# Its metafile player goes where a program's private helpers go; the
# program looks for it in ../libexec/gifconv/ from its own folder.
install(TARGETS gifconv-metafile RUNTIME DESTINATION "${CMAKE_INSTALL_LIBEXECDIR}/gifconv"
  COMPONENT program)
# The man page is installed compressed, as manual pages are.
add_custom_command(OUTPUT "${PROJECT_BINARY_DIR}/gifconv.1.gz"
  COMMAND gzip -9nc "${PROJECT_SOURCE_DIR}/docs/gifconv.1" > "${PROJECT_BINARY_DIR}/gifconv.1.gz"
  DEPENDS "${PROJECT_SOURCE_DIR}/docs/gifconv.1" VERBATIM)
add_custom_target(gifconv_manpage ALL DEPENDS "${PROJECT_BINARY_DIR}/gifconv.1.gz")
install(FILES "${PROJECT_BINARY_DIR}/gifconv.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1"
  COMPONENT program)

set(config_dir "${CMAKE_INSTALL_LIBDIR}/cmake/gifengine")
install(EXPORT gifengineTargets NAMESPACE gifengine:: DESTINATION "${config_dir}")
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/gifengineConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/gifengineConfig.cmake" INSTALL_DESTINATION "${config_dir}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/gifengineConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/gifengineConfig.cmake"
  "${PROJECT_BINARY_DIR}/gifengineConfigVersion.cmake" DESTINATION "${config_dir}")

# The prefix is found from the .pc file's own place, so the file stays right
# when the tree is installed elsewhere (cmake --install --prefix, DESTDIR).
file(RELATIVE_PATH gifengine_pc_to_prefix "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig"
  "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" gifengine_pc_to_prefix "${gifengine_pc_to_prefix}")
configure_file("${PROJECT_SOURCE_DIR}/cmake/gifengine.pc.in" "${PROJECT_BINARY_DIR}/gifengine.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/gifengine.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

include(cmake/Package.cmake)
