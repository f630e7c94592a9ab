# The Debian packages of this build, made with `cpack` (scripts/package.sh):
#   component dev     -> libpagvela-dev  (headers, library, CMake package, .pc,
#                                         and anything else installed as dev)
#   component sandbox -> pagvela-sandbox (the sandbox executable)

set(PAGVELA_PACKAGE_MAINTAINER "Pagvela C++ client maintainers <pagvela-cpp@localhost>"
  CACHE STRING "Maintainer field of the Debian packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pagvela)
set(CPACK_PACKAGE_VENDOR "Pagvela C++ client")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

# One package per component; the component list is fixed so that a new target
# installed into dev or sandbox lands in the matching package.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL dev sandbox)
set(CPACK_COMPONENTS_GROUPING IGNORE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PAGVELA_PACKAGE_MAINTAINER}")
# Run-time dependencies of every executable or shared library, from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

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

set(CPACK_DEBIAN_SANDBOX_PACKAGE_NAME pagvela-sandbox)
set(CPACK_DEBIAN_SANDBOX_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_SANDBOX_DESCRIPTION
  "Local HTTPS stand-in for the Pagvela payment API
Serves the API on 127.0.0.1 only, from memory, with a throw-away CA and
fixed test credentials (see pagvela-sandbox --help), for integration tests
of programs that use the API.")

include(CPack)
