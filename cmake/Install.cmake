# cmake --install: the shared libraries with their public headers, a CMake
# package (find_package(Pixcodec), targets Pixcodec::pixcodec, ::raster,
# ::pxcore), a pkg-config file, and the programs built in this tree.
include(CMakePackageConfigHelpers)

set(PIX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Pixcodec)
set(PIX_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/pixcodec)

install(TARGETS pxcore raster pixcodec EXPORT PixcodecTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${PIX_INSTALL_INCLUDEDIR})

# The umbrella header, the C header and the library's export macros at the top
# of include/pixcodec; every other header under its layer's folder there
# (core/File.h, codec/RasterFormat.h), so that no bare File.h or Time.h meets a
# client's own. Clients keep -I<prefix>/include/pixcodec.
install(FILES
  ${PROJECT_SOURCE_DIR}/pixcodec/Pixcodec.h
  ${PROJECT_SOURCE_DIR}/pixcodec/pixcodec_c.h
  ${PROJECT_SOURCE_DIR}/pixcodec/PixcodecExport.h
  DESTINATION ${PIX_INSTALL_INCLUDEDIR})
set(_pix_layers
  core platform/core
  raster raster
  codec pixcodec/codec
  formats pixcodec/formats
  extras pixcodec/extras)
while(_pix_layers)
  list(POP_FRONT _pix_layers _layer _dir)
  file(GLOB _headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${_dir}/*.h)
  # Helpers that only the library's own sources include.
  list(FILTER _headers EXCLUDE REGEX "/(ArchiveFile|AsciiCase|Composite|GifLzw|HeifCoded|PngWriter|RasterPixels|StreamHelpers)\\.h$")
  install(FILES ${_headers} DESTINATION ${PIX_INSTALL_INCLUDEDIR}/${_layer})
endwhile()

# What the library's link interface names outside this tree must be found
# again by a client; private dependencies of a shared library need not be.
set(PIX_FIND_DEPENDENCIES "")
foreach(_target pxcore raster pixcodec)
  get_target_property(_libs ${_target} INTERFACE_LINK_LIBRARIES)
  foreach(_lib IN LISTS _libs)
    if(_lib MATCHES "^JPEG::")
      string(APPEND PIX_FIND_DEPENDENCIES "find_dependency(JPEG)\n")
    elseif(_lib MATCHES "^TIFF::")
      string(APPEND PIX_FIND_DEPENDENCIES "find_dependency(TIFF)\n")
    elseif(_lib MATCHES "^Threads::")
      string(APPEND PIX_FIND_DEPENDENCIES "find_dependency(Threads)\n")
    endif()
  endforeach()
endforeach()

file(WRITE ${CMAKE_BINARY_DIR}/PixcodecConfig.cmake.in [=[
@PACKAGE_INIT@
include(CMakeFindDependencyMacro)
@PIX_FIND_DEPENDENCIES@
include("${CMAKE_CURRENT_LIST_DIR}/PixcodecTargets.cmake")
check_required_components(Pixcodec)
]=])
configure_package_config_file(${CMAKE_BINARY_DIR}/PixcodecConfig.cmake.in
  ${CMAKE_BINARY_DIR}/PixcodecConfig.cmake
  INSTALL_DESTINATION ${PIX_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/PixcodecConfigVersion.cmake
  VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}
  COMPATIBILITY SameMajorVersion)
install(EXPORT PixcodecTargets NAMESPACE Pixcodec:: DESTINATION ${PIX_INSTALL_CMAKEDIR})
install(FILES ${CMAKE_BINARY_DIR}/PixcodecConfig.cmake ${CMAKE_BINARY_DIR}/PixcodecConfigVersion.cmake
  DESTINATION ${PIX_INSTALL_CMAKEDIR})

# pkg-config; the prefix follows the installed tree so it can be moved.
file(RELATIVE_PATH PIX_PC_TO_PREFIX /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
string(REGEX REPLACE "/$" "" PIX_PC_TO_PREFIX "${PIX_PC_TO_PREFIX}")
file(WRITE ${CMAKE_BINARY_DIR}/pixcodec.pc.in [=[
prefix=${pcfiledir}/@PIX_PC_TO_PREFIX@
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@

Name: Pixcodec
Description: Image codec library: BMP, GIF, PCX, PBM/PGM/PPM, JPEG, TIFF, PNG, WebP, HEIC and AVIF, thumbnails, clipboard
Version: @PROJECT_VERSION_MAJOR@.@PROJECT_VERSION_MINOR@.@PROJECT_VERSION_PATCH@
Cflags: -I${includedir}/pixcodec
Libs: -L${libdir} -lpixcodec -lraster -lpxcore
]=])
configure_file(${CMAKE_BINARY_DIR}/pixcodec.pc.in ${CMAKE_BINARY_DIR}/pixcodec.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/pixcodec.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The programs, with the shared libraries of this tree that they need.
# (pixconvert installs itself from tools/.)
if(TARGET trimosaic)
  install(TARGETS trimosaic RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET pxui)
  get_target_property(_pxui_type pxui TYPE)
  if(_pxui_type STREQUAL "SHARED_LIBRARY")
    install(TARGETS pxui LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endif()
