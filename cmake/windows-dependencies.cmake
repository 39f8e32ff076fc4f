# The hub's libraries for a Windows build: zlib from the MinGW sysroot, everything else from
# the cache that scripts/windows-deps.sh fills (its folders reach the toolchain file as
# QUILLET_WINDOWS_PREFIXES). Each target carries the name the Linux build gets from its
# packages, so the subsystems link alike on both systems. All of them are static.
if(NOT QUILLET_WINDOWS_PREFIXES)
  message(FATAL_ERROR "A Windows build needs QUILLET_WINDOWS_PREFIXES: run scripts/build-windows.sh, "
                      "or pass -DQUILLET_WINDOWS_PREFIXES=\"$(scripts/windows-deps.sh)\"")
endif()

# Windows 10 is the oldest system the hub supports; Asio and the platform layer read this.
add_compile_definitions(_WIN32_WINNT=0x0A00)

set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(GTest REQUIRED CONFIG)
find_package(Threads REQUIRED)

# libzip's own package file, told that its library is the static one.
find_package(libzip REQUIRED CONFIG)
set_property(TARGET libzip::zip APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS ZIP_STATIC)
add_library(PkgConfig::LIBZIP ALIAS libzip::zip)

find_path(QUILLET_QRENCODE_INCLUDE_DIR qrencode.h REQUIRED)
find_library(QUILLET_QRENCODE_LIBRARY NAMES libqrencode.a REQUIRED)
add_library(PkgConfig::QRENCODE STATIC IMPORTED)
set_target_properties(PkgConfig::QRENCODE PROPERTIES
  IMPORTED_LOCATION ${QUILLET_QRENCODE_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${QUILLET_QRENCODE_INCLUDE_DIR}
  INTERFACE_LINK_LIBRARIES Threads::Threads)

# Boost from Debian's headers; Asio needs Winsock. Boost.JSON and Boost.URL were compiled
# once from their src.hpp into the cache.
find_path(QUILLET_BOOST_INCLUDE_DIR boost/version.hpp REQUIRED)
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${QUILLET_BOOST_INCLUDE_DIR}
  INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")
foreach(part json url)
  find_library(QUILLET_BOOST_${part}_LIBRARY NAMES libboost_${part}.a REQUIRED)
  add_library(Boost::${part} STATIC IMPORTED)
  set_target_properties(Boost::${part} PROPERTIES
    IMPORTED_LOCATION ${QUILLET_BOOST_${part}_LIBRARY}
    INTERFACE_LINK_LIBRARIES Boost::headers)
endforeach()

find_path(QUILLET_NLOHMANN_INCLUDE_DIR nlohmann/json.hpp REQUIRED)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${QUILLET_NLOHMANN_INCLUDE_DIR})

# Mustache has no target on Linux either: its header sits on the default include path there.
find_path(QUILLET_MUSTACHE_INCLUDE_DIR kainjow/mustache.hpp REQUIRED)
include_directories(SYSTEM ${QUILLET_MUSTACHE_INCLUDE_DIR})
