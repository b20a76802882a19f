# Third-party libraries, gathered in one interface target.
add_library(parvex_dipendenze INTERFACE)

set(PARVEX_HEADER_ESTERNI ${CMAKE_BINARY_DIR}/header-esterni)
file(MAKE_DIRECTORY ${PARVEX_HEADER_ESTERNI})
foreach(cartella nlohmann toml++)
  if(NOT EXISTS ${PARVEX_HEADER_ESTERNI}/${cartella})
    file(CREATE_LINK /usr/include/${cartella} ${PARVEX_HEADER_ESTERNI}/${cartella} SYMBOLIC)
  endif()
endforeach()
target_include_directories(parvex_dipendenze SYSTEM INTERFACE ${PARVEX_HEADER_ESTERNI})

# cpp-httplib's single header, under the loopback server of both builds,
# from Debian's source package (Debian builds the library for Linux only, and
# its development package holds the declarations of the compiled library
# alone): scripts/installa-dipendenze.sh unpacks it under build/.
set(PARVEX_HTTPLIB ${CMAKE_SOURCE_DIR}/build/sorgenti-debian/cpp-httplib)
if(NOT EXISTS ${PARVEX_HTTPLIB}/httplib.h)
  message(FATAL_ERROR "cpp-httplib's single header is missing from ${PARVEX_HTTPLIB}: "
                      "run scripts/installa-dipendenze.sh")
endif()
add_library(parvex_httplib INTERFACE)
target_include_directories(parvex_httplib SYSTEM INTERFACE ${PARVEX_HTTPLIB})

find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)

find_path(GCRYPT_INCLUDE gcrypt.h REQUIRED)
find_library(GCRYPT_LIB gcrypt REQUIRED)
find_library(GPGERROR_LIB gpg-error REQUIRED)
target_include_directories(parvex_dipendenze SYSTEM INTERFACE ${GCRYPT_INCLUDE})
target_link_libraries(parvex_dipendenze INTERFACE ${GCRYPT_LIB} ${GPGERROR_LIB} ZLIB::ZLIB Threads::Threads)

if(PARVEX_WINDOWS)
  set(PARVEX_ISAL OFF)
  target_link_libraries(parvex_dipendenze INTERFACE ws2_32 advapi32 bcrypt shell32 ole32 uuid winhttp)
  target_link_options(parvex_dipendenze INTERFACE -static -static-libgcc -static-libstdc++)
else()
  find_package(CURL REQUIRED)
  target_link_libraries(parvex_dipendenze INTERFACE CURL::libcurl)
  set(PARVEX_ISAL ON)
  find_library(ISAL_LIB isal REQUIRED)
  target_link_libraries(parvex_dipendenze INTERFACE ${ISAL_LIB})
endif()
