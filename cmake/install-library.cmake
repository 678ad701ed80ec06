# The library as installed for other programs: the described headers (and
# the one public header they include), the library itself (static, or shared
# with -DBUILD_SHARED_LIBS=ON), a CMake package (find_package(seqtools):
# seqtools::seqtools) and a pkg-config file (seqtools.pc).
include(CMakePackageConfigHelpers)

set(SEQ_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/seqtools)
install(FILES src/BioSequence.h src/cdb.h src/functions.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/seqtools)
install(FILES src/db/entry.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/seqtools/db)

if(BUILD_SHARED_LIBS)
  # The shared object is made of the position-independent units, so the
  # programs keep linking the static library they always did.
  add_library(seqtools SHARED $<TARGET_OBJECTS:seqcore_pic>)
  set_target_properties(seqtools PROPERTIES VERSION ${PROJECT_VERSION}
                                            SOVERSION ${PROJECT_VERSION_MAJOR})
  target_include_directories(seqtools INTERFACE $<INSTALL_INTERFACE:include/seqtools>)
  target_link_libraries(seqtools PRIVATE ${SEQ_PIC_LIBS})
  set(SEQ_INSTALLED seqtools)
  set(SEQ_INSTALLED_STATIC OFF)
else()
  set_target_properties(seqcore PROPERTIES OUTPUT_NAME seqtools EXPORT_NAME seqtools)
  set(SEQ_INSTALLED seqcore)
  set(SEQ_INSTALLED_STATIC ON)
endif()
install(TARGETS ${SEQ_INSTALLED} EXPORT seqtoolsTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT seqtoolsTargets NAMESPACE seqtools:: DESTINATION ${SEQ_CMAKE_DIR})

# A static library needs its libraries found again on the caller's machine.
set(SEQ_CONFIG_HAVE_URING OFF)
if(SEQ_HAVE_URING)
  set(SEQ_CONFIG_HAVE_URING ON)
endif()
configure_package_config_file(cmake/seqtoolsConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/seqtoolsConfig.cmake INSTALL_DESTINATION ${SEQ_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/seqtoolsConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/seqtoolsConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/seqtoolsConfigVersion.cmake
        DESTINATION ${SEQ_CMAKE_DIR})

# pkg-config: relative to the file's own place, so that an install under
# another prefix (cmake --install --prefix) still finds the rest.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(SEQ_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(SEQ_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(SEQ_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH SEQ_PC_UP "/r/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/r")
  string(REGEX REPLACE "/$" "" SEQ_PC_UP "${SEQ_PC_UP}")
  set(SEQ_PC_PREFIX "\${pcfiledir}/${SEQ_PC_UP}")
  set(SEQ_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(SEQ_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
set(SEQ_PC_PRIVATE "-ldeflate -lz")
if(SEQ_HAVE_URING)
  string(APPEND SEQ_PC_PRIVATE " -luring")
endif()
string(APPEND SEQ_PC_PRIVATE " -pthread")
configure_file(cmake/seqtools.pc.in ${CMAKE_CURRENT_BINARY_DIR}/seqtools.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/seqtools.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
