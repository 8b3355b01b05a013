# `cpack` in a build folder makes flywild_VERSION_ARCH.deb: the programs
# (arena, flyWild, statedump, tournament) and the bot library (headers, both
# libraries, the CMake package and flywild.pc), for `apt install ./FILE.deb`.
# The libraries the programs load are found by dpkg-shlibdeps; what the
# library's headers need to compile against is recommended.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME flywild)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "flyWild maintainers <flywild@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "space-combat game kit: a bot, a local arena, tournaments and a bot library")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "g++, cmake, pkg-config, libfmt-dev, libboost-json1.81-dev, libboost-context1.81-dev, gnuplot-nox")
include(CPack)

# The package as a user gets it: built, unpacked into a folder, and each
# program run from there.
add_test(NAME DebianPackageUnpacksAndRuns
         COMMAND ${PROJECT_SOURCE_DIR}/tests/deb_package.sh ${PROJECT_BINARY_DIR} ${PROJECT_VERSION})
set_tests_properties(DebianPackageUnpacksAndRuns PROPERTIES TIMEOUT 600)
