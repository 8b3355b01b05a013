# The bot library as users install it: libflywild.a and libflywild.so from
# the sources of the spine's folders (support, world, link, delivery, bot),
# their headers under PREFIX/include/flywild, a CMake package
# (find_package(flywild) -> flywild::flywild, flywild::flywild_static) and a
# pkg-config file (flywild.pc). In this tree the programs link the folders'
# own libraries; these two are built from the same sources, position
# independent.

set(flywild_library_folders support world link delivery bot)

set(flywild_library_sources "")
foreach(folder ${flywild_library_folders})
  get_target_property(folder_dir ${folder} SOURCE_DIR)
  get_target_property(folder_sources ${folder} SOURCES)
  foreach(source ${folder_sources})
    if(NOT IS_ABSOLUTE "${source}")
      set(source "${folder_dir}/${source}")
    endif()
    list(APPEND flywild_library_sources "${source}")
  endforeach()
endforeach()

add_library(flywild_objects OBJECT ${flywild_library_sources})
set_target_properties(flywild_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(flywild_objects PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(flywild_objects PUBLIC fmt::fmt Boost::json Boost::context Threads::Threads)

# A library built with sanitizers needs them in every program that links it.
set(flywild_sanitize_link "")
set(FLYWILD_PC_SANITIZE "")
if(FLYWILD_SANITIZE)
  set(flywild_sanitize_link "-fsanitize=${FLYWILD_SANITIZE}")
  set(FLYWILD_PC_SANITIZE "-fsanitize=${FLYWILD_SANITIZE}")
endif()

foreach(kind static shared)
  string(TOUPPER ${kind} kind_upper)
  set(target flywild_${kind})
  add_library(${target} ${kind_upper} $<TARGET_OBJECTS:flywild_objects>)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME flywild)
  target_include_directories(
    ${target} INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                        $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/flywild>)
  target_compile_features(${target} INTERFACE cxx_std_20)
  target_link_options(${target} INTERFACE ${flywild_sanitize_link})
endforeach()
set_target_properties(flywild_shared PROPERTIES VERSION ${PROJECT_VERSION}
                                                SOVERSION ${PROJECT_VERSION_MAJOR}
                                                EXPORT_NAME flywild)
set_target_properties(flywild_static PROPERTIES EXPORT_NAME flywild_static)
target_link_libraries(flywild_shared PUBLIC fmt::fmt Boost::json Threads::Threads
                                     PRIVATE Boost::context)
target_link_libraries(flywild_static PUBLIC fmt::fmt Boost::json Boost::context Threads::Threads)
target_link_options(flywild_shared PRIVATE ${flywild_sanitize_link})

install(TARGETS flywild_static flywild_shared EXPORT flywildTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library)
foreach(folder ${flywild_library_folders})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${folder}/
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/flywild/${folder}
          COMPONENT library FILES_MATCHING PATTERN "*.hpp" PATTERN "*_test*" EXCLUDE)
endforeach()

set(flywild_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/flywild)
install(EXPORT flywildTargets NAMESPACE flywild:: DESTINATION ${flywild_cmake_dir}
        COMPONENT library)
include(CMakePackageConfigHelpers)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/flywildConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/flywildConfig.cmake
                              INSTALL_DESTINATION ${flywild_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/flywildConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/flywildConfig.cmake
              ${PROJECT_BINARY_DIR}/flywildConfigVersion.cmake
        DESTINATION ${flywild_cmake_dir} COMPONENT library)

# The pkg-config file finds the prefix from its own place, so that it holds
# wherever the files are installed or unpacked.
file(RELATIVE_PATH flywild_pc_to_prefix
     ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
configure_file(${PROJECT_SOURCE_DIR}/cmake/flywild.pc.in ${PROJECT_BINARY_DIR}/flywild.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/flywild.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT library)

# The starter project, built the way a user builds it: the library installed
# into a fresh prefix, then the starter configured and built against it
# outside this tree (tests/starter_build.sh).
add_test(NAME StarterBuildsAgainstInstalledLibrary
         COMMAND ${PROJECT_SOURCE_DIR}/tests/starter_build.sh ${PROJECT_BINARY_DIR}
                 ${PROJECT_SOURCE_DIR}/examples/starter ${CMAKE_CXX_COMPILER})
set_tests_properties(StarterBuildsAgainstInstalledLibrary PROPERTIES TIMEOUT 600)
