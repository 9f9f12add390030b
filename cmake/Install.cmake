# Installation: the engine library (static unless BUILD_SHARED_LIBS), its
# public headers under include/gifengine/, the program, its man page, a CMake
# package (find_package(gifengine CONFIG) -> gifengine::gifengine), a
# pkg-config file, and a Debian package through CPack.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The public headers are the umbrella header and every project header it
# reaches; they are installed with their folders, so their own includes
# ("frame/gif_item.h") resolve against include/gifengine/.
function(gifengine_public_headers out umbrella)
  set(todo "")
  set(seen "")
  file(STRINGS "${umbrella}" lines REGEX "^#include \"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
    list(APPEND todo "${header}")
  endforeach()
  while(todo)
    list(POP_FRONT todo header)
    if(header IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${header}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${header}")
    file(STRINGS "${PROJECT_SOURCE_DIR}/${header}" lines REGEX "^#include \"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
      list(APPEND todo "${included}")
    endforeach()
  endwhile()
  set(${out} "${seen}" PARENT_SCOPE)
endfunction()

set(gifengine_umbrella "${PROJECT_SOURCE_DIR}/include/gifengine/gifengine.h")
gifengine_public_headers(gifengine_headers "${gifengine_umbrella}")
install(FILES "${gifengine_umbrella}" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/gifengine")
foreach(header IN LISTS gifengine_headers)
  get_filename_component(folder "${header}" DIRECTORY)
  install(FILES "${PROJECT_SOURCE_DIR}/${header}"
    DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/gifengine/${folder}")
endforeach()

set_target_properties(gifengine PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
install(TARGETS gifengine EXPORT gifengineTargets
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
  INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" "${CMAKE_INSTALL_INCLUDEDIR}/gifengine")
if(BUILD_SHARED_LIBS)
  set_target_properties(gifconv PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
endif()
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
