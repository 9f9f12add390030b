# Installation: the engine library (static unless BUILD_SHARED_LIBS), its
# public headers under include/gifengine/, the program, its man page, a CMake
# package (find_package(gifengine CONFIG) -> gifengine::gifengine), a
# pkg-config file, and a Debian package through CPack.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The public headers: include/gifengine/ as it stands, plus the generated
# version header. They include nothing of the engine's insides, so programs
# need one -I (the include directory) and see none of the engine's types.
file(GLOB gifengine_headers CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/include/gifengine/*.h")
install(FILES ${gifengine_headers} "${PROJECT_BINARY_DIR}/include/gifengine/version.h"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/gifengine")

set_target_properties(gifengine PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
install(TARGETS gifengine EXPORT gifengineTargets
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
  INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(TARGETS gifconv RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/docs/gifconv.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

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

# cpack -G DEB: the runtime dependencies come from dpkg-shlibdeps, except the
# libraries the metafile player loads on first use, which nothing links to.
set(CPACK_PACKAGE_NAME gifconv)
set(CPACK_PACKAGE_VENDOR "gifconv")
set(CPACK_PACKAGE_CONTACT "gifconv developers <gifconv@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "GIF converter and GIF engine library")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcairo2, libfontconfig1, libfreetype6, fonts-dejavu-core")
include(CPack)
