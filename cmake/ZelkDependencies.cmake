# Debian 12 packages (tools/install-deps.sh installs them).
find_package(Threads REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Network DBus)
find_package(Qt6 REQUIRED COMPONENTS Multimedia)
find_package(PkgConfig REQUIRED)

# glog ships a CMake package on Debian 12.
find_package(glog REQUIRED)

pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET tinyxml)
pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET nettle)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(SQLCIPHER REQUIRED IMPORTED_TARGET sqlcipher)
# The updater unpacks its packages with libarchive.
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
# The stand-in's tracker and its tests.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
# The stand-in draws its demo people's pictures as PNG and device-binding QR
# codes; the tests read the codes back.
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET GLOBAL libqrencode)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET GLOBAL libpng)
pkg_check_modules(ZBAR REQUIRED IMPORTED_TARGET GLOBAL zbar)
find_package(OpenSSL REQUIRED)
find_package(Protobuf REQUIRED)

# Ice 3.7 (C++98 mapping) has neither pkg-config nor a CMake package on Debian.
find_library(ICE_LIBRARY Ice REQUIRED)
find_library(GLACIER2_LIBRARY Glacier2 REQUIRED)
find_library(ICESSL_LIBRARY IceSSL REQUIRED)
find_program(SLICE2CPP slice2cpp REQUIRED)
set(ICE_SLICE_DIR /usr/share/ice/slice)
if(NOT TARGET Zelk::Ice)
  add_library(Zelk::Ice INTERFACE IMPORTED)
  target_link_libraries(Zelk::Ice INTERFACE ${GLACIER2_LIBRARY} ${ICESSL_LIBRARY} ${ICE_LIBRARY} Threads::Threads)
endif()
