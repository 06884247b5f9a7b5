# Every external library, gathered in one interface target that all our libraries link.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Test)
find_library(WSLAY_LIBRARY NAMES wslay REQUIRED)

pkg_check_modules(DEPS REQUIRED IMPORTED_TARGET
  libcurl pugixml libzip poppler-glib gio-2.0 cairo cairo-ps cairo-pdf pango pangocairo
  bluez dbus-1 libcares zlib)
# Only the scanner host links the scanner library (devices/CMakeLists.txt); the agent uses its
# header alone.
pkg_check_modules(SANE_HEADERS REQUIRED sane-backends)

# libcups ships cups-config; its pkg-config file is not always there.
find_program(CUPS_CONFIG cups-config REQUIRED)
execute_process(COMMAND ${CUPS_CONFIG} --libs OUTPUT_VARIABLE CUPS_LIBS OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CUPS_CONFIG} --cflags OUTPUT_VARIABLE CUPS_CFLAGS OUTPUT_STRIP_TRAILING_WHITESPACE)
separate_arguments(CUPS_LIBS)
separate_arguments(CUPS_CFLAGS)

add_library(pellion_deps INTERFACE)
target_include_directories(pellion_deps INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
target_link_libraries(pellion_deps INTERFACE
  PkgConfig::DEPS OpenSSL::SSL OpenSSL::Crypto nlohmann_json::nlohmann_json
  Qt6::Core Qt6::Gui Qt6::Widgets Threads::Threads ${WSLAY_LIBRARY} ${CUPS_LIBS} ${CMAKE_DL_LIBS} resolv)
target_compile_options(pellion_deps INTERFACE ${CUPS_CFLAGS})
# FreeImage is loaded at run time; only its header is used at build time.
