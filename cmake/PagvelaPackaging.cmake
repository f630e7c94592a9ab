# The Debian packages of this build, made with `cpack` (scripts/package.sh):
#   component dev     -> libpagvela-dev  (headers, library, CMake package, .pc)
#   component cli     -> pagvela-cli     (the pagvela command line)
#   component sandbox -> pagvela-sandbox (the sandbox executable)
# and, as Debian does, the executables' debug information in
# pagvela-cli-dbgsym and pagvela-sandbox-dbgsym (.ddeb).

set(PAGVELA_PACKAGE_MAINTAINER "Pagvela C++ client maintainers <pagvela-cpp@localhost>"
  CACHE STRING "Maintainer field of the Debian packages")

include(GNUInstallDirs)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pagvela)
set(CPACK_PACKAGE_VENDOR "Pagvela C++ client")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

# One package per component; the component list is fixed so that a new target
# installed into one of them lands in the matching package.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL dev cli sandbox)
set(CPACK_COMPONENTS_GROUPING IGNORE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PAGVELA_PACKAGE_MAINTAINER}")
# Run-time dependencies of every executable or shared library, from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Executables and shared libraries are stripped into -dbgsym packages, which
# needs them unstripped here (so no CPACK_STRIP_FILES) and built with -g.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# A static archive is no ELF file for the step above; as dh_strip does, it
# loses its debug information, which would otherwise be most of the -dev
# package and of every program linked against it.
set(CPACK_PAGVELA_STRIP "${CMAKE_STRIP}")
set(CPACK_PAGVELA_DEV_LIBDIR "dev${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PagvelaStripArchive.cmake)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libpagvela-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# What a program built against the library needs: the static archive links
# libcurl and OpenSSL, and the CMake package and .pc look both up.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libcurl4-openssl-dev, libssl-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION
  "C++20 client library for the Pagvela payment API (development files)
Charges paid by bank billet, carnets of parcels and notification lookup:
headers, the library, a CMake package (find_package(Pagvela)) and a
pkg-config file (pagvela).")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME pagvela-cli)
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_CLI_DESCRIPTION
  "Command line for the Pagvela payment API
pagvela runs every operation of the API from a terminal: charges, billets,
carnets and their parcels, notification lookup, and a listener for the
provider's callbacks on 127.0.0.1.")

set(CPACK_DEBIAN_SANDBOX_PACKAGE_NAME pagvela-sandbox)
set(CPACK_DEBIAN_SANDBOX_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_SANDBOX_DESCRIPTION
  "Local HTTPS stand-in for the Pagvela payment API
Serves the API on 127.0.0.1 only, from memory, with a throw-away CA and
fixed test credentials (see pagvela-sandbox --help), for integration tests
of programs that use the API.")

include(CPack)
