# Installation and packages: the library with its header, the settings companion beside it, the
# command and its manual page, a CMake package (docmend::docmend) and a pkg-config file.
#
#   cmake --install build --prefix /opt/docmend
#   cpack --config build/CPackConfig.cmake      # Debian package on Linux, zip on Windows
#
# Linux layout (prefix-relative):              Windows layout (zip):
#   lib/libdocmend.so.<version> and links        bin/docmend.dll, bin/tvcmn.dll, bin/docmend.exe
#   lib/libtvcmn.so (beside the library)         lib/libdocmend.dll.a, lib/docmend.def
#   bin/docmend (RPATH $ORIGIN/../lib)           include/docmend.h
#   include/docmend.h                            lib/cmake/docmend/, lib/pkgconfig/docmend.pc
#   share/man/man1/docmend.1
#   lib/cmake/docmend/, lib/pkgconfig/docmend.pc
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The library's file name carries the project version, its SONAME the major version: a host
# built against 0.x loads any later 0.y.
if(WIN32)
  set_target_properties(docmend PROPERTIES VERSION ${PROJECT_VERSION})
else()
  set_target_properties(docmend PROPERTIES VERSION ${PROJECT_VERSION}
                                           SOVERSION ${PROJECT_VERSION_MAJOR})
endif()

# The command finds the library it was installed with.
if(NOT WIN32)
  file(RELATIVE_PATH _dm_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(docmend_cli PROPERTIES INSTALL_RPATH "$ORIGIN/${_dm_bin_to_lib}")
endif()

install(TARGETS docmend EXPORT docmendTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The logger loads the companion from the folder of the library only, by its plain name
# (libtvcmn.so / tvcmn.dll): it goes exactly where the library goes, without a version.
install(TARGETS tvcmn
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_SKIP)
install(TARGETS docmend_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/include/docmend.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/man/docmend.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/man/tvcmn.ini.example
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
if(WIN32)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/docmend/docmend.def
    DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
endif()

# The Python binding (pure Python over the installed library). Debian's interpreter reads
# /usr/lib/python3/dist-packages; another interpreter can be pointed at the folder with
# PYTHONPATH.
if(WIN32)
  set(_dm_python_dir python)
else()
  set(_dm_python_dir lib/python3/dist-packages)
endif()
set(DOCMEND_PYTHON_DIR ${_dm_python_dir} CACHE STRING
  "Folder (relative to the prefix) for the Python package")
install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/python/docmend
  DESTINATION ${DOCMEND_PYTHON_DIR} COMPONENT runtime
  FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)

# CMake package: find_package(docmend CONFIG) gives docmend::docmend.
set(_dm_cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/docmend)
install(EXPORT docmendTargets NAMESPACE docmend:: DESTINATION ${_dm_cmakedir}
  COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/docmendConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/docmendConfig.cmake INSTALL_DESTINATION ${_dm_cmakedir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/docmendConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/docmendConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/docmendConfigVersion.cmake
  DESTINATION ${_dm_cmakedir} COMPONENT development)

# pkg-config: the file finds its prefix from its own folder, so an installed tree can move.
file(RELATIVE_PATH _dm_pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
  ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" _dm_pc_to_prefix "${_dm_pc_to_prefix}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/docmend.pc.in ${CMAKE_CURRENT_BINARY_DIR}/docmend.pc
  @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/docmend.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# Packages: one Debian package with everything on Linux, one zip on Windows.
set(CPACK_PACKAGE_NAME docmend)
set(CPACK_PACKAGE_VENDOR "docmend")
set(CPACK_PACKAGE_CONTACT "docmend maintainers <docmend@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Repairs damaged PDF files (library and command)")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The command links the library of the same package.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "docmend loads a damaged PDF file, finds every object by its header and writes a new,\n\
well-formed PDF 1.4 file with as much of the document as can be saved. The package holds the\n\
shared library with its header, CMake and pkg-config files, the docmend command and the\n\
Python binding.")
endif()
include(CPack)
