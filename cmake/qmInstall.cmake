# What `cmake --install` puts under the prefix: the libraries (the engine
# modules beside the client library, where it looks for them), the public
# headers, the programs, every page of docs/, a CMake package (find_package
# (qmclient) gives qmclient::<library>) and a pkg-config file per library.
# The statement libraries join when their targets exist.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QM_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/qmclient)
set(QM_INSTALL_LIBRARIES)
foreach(name qmclient qmstmt)
  foreach(v ${QM_VARIANTS})
    if(TARGET ${name}_${v})
      list(APPEND QM_INSTALL_LIBRARIES ${name}_${v})
    endif()
  endforeach()
endforeach()

foreach(lib ${QM_INSTALL_LIBRARIES})
  # Installed, a library finds the engine modules and its siblings beside itself.
  set_target_properties(${lib} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    INSTALL_RPATH "$ORIGIN")
endforeach()
install(TARGETS ${QM_INSTALL_LIBRARIES} EXPORT qmclientTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The engine modules are loaded by their file names: no version in them.
install(TARGETS qmlocalengine qmwire LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

# The client library, the header layer and the value types; the engines'
# internals stay in source/engines and the libraries' own internals in *Imple.h.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/source/zelk/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zelk
  FILES_MATCHING PATTERN "*.h" PATTERN "*Imple.h" EXCLUDE)
if(TARGET qmstmt_u)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/source/statements/
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/statements
    FILES_MATCHING PATTERN "*.h" PATTERN "*Imple.h" EXCLUDE)
endif()

# The programs. The narrow role manager carries the wide one's name, so it
# goes one folder down, as in the build tree.
set(QM_INSTALL_PROGRAMS)
foreach(p qmcallprobe_u qmcallprobe_m qmloadprobe_u qmrolectl_u)
  if(TARGET ${p})
    list(APPEND QM_INSTALL_PROGRAMS ${p})
  endif()
endforeach()
install(TARGETS ${QM_INSTALL_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET qmrolectl_m)
  set_target_properties(qmrolectl_m PROPERTIES INSTALL_RPATH "$ORIGIN/../../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS qmrolectl_m RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}/m)
endif()

file(GLOB QM_DOC_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${QM_DOC_PAGES} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The CMake package.
install(EXPORT qmclientTargets NAMESPACE qmclient:: DESTINATION ${QM_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/install/qmclientConfig.cmake.in
  ${CMAKE_BINARY_DIR}/install/qmclientConfig.cmake INSTALL_DESTINATION ${QM_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/install/qmclientConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/install/qmclientConfig.cmake
  ${CMAKE_BINARY_DIR}/install/qmclientConfigVersion.cmake DESTINATION ${QM_INSTALL_CMAKEDIR})

# The pkg-config files find the prefix from their own folder, so that an
# installed tree may move. The Boost libraries the client's interface carries
# are named outright, since Boost ships no pkg-config files.
string(REGEX REPLACE "[^/]+" ".." QM_PC_TO_PREFIX "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
foreach(lib ${QM_INSTALL_LIBRARIES})
  string(REGEX MATCH "_[um]$" QM_PC_VARIANT ${lib})
  set(QM_PC_NAME ${lib})
  set(QM_PC_CFLAGS "")
  if(QM_PC_VARIANT STREQUAL "_u")
    set(QM_PC_CFLAGS "-DQM_UNICODE=1")
  endif()
  if(lib MATCHES "^qmclient_")
    set(QM_PC_REQUIRES "")
    set(QM_PC_LIBS "-L\${libdir} -l${lib} -pthread -lboost_thread -lboost_system -lboost_filesystem -lboost_date_time")
  else()
    set(QM_PC_REQUIRES "qmclient${QM_PC_VARIANT}")
    set(QM_PC_LIBS "-L\${libdir} -l${lib}")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/install/library.pc.in
    ${CMAKE_BINARY_DIR}/install/${lib}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/install/${lib}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
