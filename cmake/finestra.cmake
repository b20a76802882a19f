# The icons rendered from the emblem, the Windows resources, the page built
# by npm and embedded in the executable, and on Linux the window's module.

find_package(Python3 REQUIRED COMPONENTS Interpreter)
foreach(strumento rsvg-convert icotool png2icns convert)
  string(MAKE_C_IDENTIFIER "PARVEX_${strumento}" variabile)
  find_program(${variabile} ${strumento})
  if(NOT ${variabile})
    message(FATAL_ERROR "${strumento} is needed to render the icons (Debian packages librsvg2-bin, icoutils, icnsutils, "
                        "imagemagick): run scripts/installa-dipendenze.sh")
  endif()
endforeach()

set(PARVEX_UI ${CMAKE_SOURCE_DIR}/ui)
set(PARVEX_EMBLEMA ${PARVEX_UI}/risorse/emblema.svg)

# The distribution icons and the window's default icon.
set(PARVEX_ICONE ${CMAKE_BINARY_DIR}/icons)
set(PARVEX_FILE_ICONE
  ${PARVEX_ICONE}/32x32.png ${PARVEX_ICONE}/128x128.png ${PARVEX_ICONE}/128x128@2x.png
  ${PARVEX_ICONE}/icon.icns ${PARVEX_ICONE}/icon.ico ${PARVEX_ICONE}/finestra-32.rgba)
add_custom_command(OUTPUT ${PARVEX_FILE_ICONE}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/strumenti/icone.py ${PARVEX_EMBLEMA} ${PARVEX_ICONE}
  DEPENDS ${PARVEX_EMBLEMA} ${CMAKE_SOURCE_DIR}/cmake/strumenti/icone.py
  COMMENT "Icons from the emblem")
add_custom_target(parvex_icone ALL DEPENDS ${PARVEX_FILE_ICONE})

if(PARVEX_WINDOWS)
  enable_language(RC)
  # The version block and the manifest carry the project's version.
  configure_file(${CMAKE_SOURCE_DIR}/cmake/risorse/parvex.manifest.in ${CMAKE_BINARY_DIR}/parvex.manifest @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/risorse/parvex.rc.in ${CMAKE_BINARY_DIR}/parvex.rc @ONLY)
  target_sources(parvex PRIVATE ${CMAKE_BINARY_DIR}/parvex.rc)
  set_source_files_properties(${CMAKE_BINARY_DIR}/parvex.rc PROPERTIES
    OBJECT_DEPENDS "${PARVEX_ICONE}/icon.ico;${CMAKE_BINARY_DIR}/parvex.manifest")
  add_dependencies(parvex parvex_icone)
endif()


# The page: ui/ built by npm, natively into ui/dist (which the browser tests
# serve), for Windows, the fuzz targets and the ThreadSanitizer tests into the
# build's own folder, so that two builds never write the same files.
set(PARVEX_PAGINA_PRONTA ${CMAKE_BINARY_DIR}/pagina.fatta)
find_program(PARVEX_NODE node)
find_program(PARVEX_NPM npm)
if(NOT PARVEX_NODE OR NOT PARVEX_NPM)
  message(FATAL_ERROR "The page in ui/ is built with node and npm, which were not found "
                      "(Debian packages nodejs and npm): run scripts/installa-dipendenze.sh")
endif()
if(PARVEX_WINDOWS OR PARVEX_FUZZ OR PARVEX_TSAN)
  set(PARVEX_DIST ${CMAKE_BINARY_DIR}/dist)
  set(PARVEX_USCITA_PAGINA -- --outDir ${PARVEX_DIST} --emptyOutDir)
else()
  set(PARVEX_DIST ${PARVEX_UI}/dist)
  set(PARVEX_USCITA_PAGINA)
endif()
file(GLOB_RECURSE PARVEX_UI_SORGENTI CONFIGURE_DEPENDS
  ${PARVEX_UI}/src/* ${PARVEX_UI}/risorse/* ${PARVEX_UI}/public/*)
file(GLOB PARVEX_UI_CONFIG CONFIGURE_DEPENDS
  ${PARVEX_UI}/index.html ${PARVEX_UI}/package.json ${PARVEX_UI}/package-lock.json
  ${PARVEX_UI}/vite.config.* ${PARVEX_UI}/tsconfig*.json)
# npm ci only on a machine where the install script has not run it. Vite
# refuses a second build of the project while one runs, so the builds of the
# trees (side by side in scripts/test.sh) take turns, holding a lock on ui/.
find_program(PARVEX_FLOCK flock REQUIRED)
add_custom_command(OUTPUT ${PARVEX_PAGINA_PRONTA}
  COMMAND ${PARVEX_FLOCK} ${PARVEX_UI} sh -c "[ -d node_modules ] || ${PARVEX_NPM} ci --no-audit --no-fund"
  COMMAND ${PARVEX_FLOCK} ${PARVEX_UI} ${PARVEX_NPM} run build --silent ${PARVEX_USCITA_PAGINA}
  COMMAND ${CMAKE_COMMAND} -E touch ${PARVEX_PAGINA_PRONTA}
  WORKING_DIRECTORY ${PARVEX_UI}
  DEPENDS ${PARVEX_UI_SORGENTI} ${PARVEX_UI_CONFIG}
  COMMENT "The page (npm run build in ui/)"
  VERBATIM)

# The test stand-in page: the documents of tests/finestra/pagina_prova and a
# font of the system.
set(PARVEX_FONT_PROVA /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)
file(GLOB PARVEX_PROVA_SORGENTI CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/finestra/pagina_prova/*)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/pagina_prova.fatta
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/pagina_prova
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/pagina_prova/assets
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/tests/finestra/pagina_prova/index.html
          ${CMAKE_BINARY_DIR}/pagina_prova/
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/tests/finestra/pagina_prova/prova.js
          ${CMAKE_SOURCE_DIR}/tests/finestra/pagina_prova/prova.css ${CMAKE_BINARY_DIR}/pagina_prova/assets/
  COMMAND ${CMAKE_COMMAND} -E copy ${PARVEX_FONT_PROVA} ${CMAKE_BINARY_DIR}/pagina_prova/assets/prova.ttf
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/pagina_prova.fatta
  DEPENDS ${PARVEX_PROVA_SORGENTI} ${PARVEX_FONT_PROVA})

# The generator of the page tables, a tool of the build. The tables are
# brotli-compressed natively; Debian has no brotli for mingw-w64, so the
# Windows build compresses them with zlib (PARVEX_PAGINE_ZLIB), its generator
# built for the build machine by the machine's own compiler.
if(PARVEX_WINDOWS)
  find_program(PARVEX_CXX_NATIVO NAMES g++ c++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
  set(PARVEX_GENERA_PAGINE ${CMAKE_BINARY_DIR}/strumenti/genera_pagine)
  add_custom_command(OUTPUT ${PARVEX_GENERA_PAGINE}
    COMMAND ${PARVEX_CXX_NATIVO} -std=c++20 -O1 -DPARVEX_PAGINE_ZLIB -I${CMAKE_SOURCE_DIR}/src
            ${CMAKE_SOURCE_DIR}/cmake/strumenti/genera_pagine.cpp ${CMAKE_SOURCE_DIR}/src/finestra/pagine.cpp
            -lz -o ${PARVEX_GENERA_PAGINE}
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/strumenti/genera_pagine.cpp ${CMAKE_SOURCE_DIR}/src/finestra/pagine.cpp
            ${CMAKE_SOURCE_DIR}/src/finestra/pagine.h
    COMMENT "The page table generator (for the build machine)")
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/strumenti)
  target_compile_definitions(parvex_core PUBLIC PARVEX_PAGINE_ZLIB)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(PARVEX_BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
  add_executable(genera_pagine cmake/strumenti/genera_pagine.cpp src/finestra/pagine.cpp)
  target_include_directories(genera_pagine PRIVATE src)
  target_link_libraries(genera_pagine PRIVATE PkgConfig::PARVEX_BROTLI)
  set(PARVEX_GENERA_PAGINE genera_pagine)
endif()

set(PARVEX_TABELLA ${CMAKE_BINARY_DIR}/generati/tabella_pagine.cpp)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generati)
add_custom_command(OUTPUT ${PARVEX_TABELLA}
  COMMAND ${PARVEX_GENERA_PAGINE} ${PARVEX_TABELLA} ${PARVEX_DIST} ${PARVEX_ICONE}/finestra-32.rgba
  DEPENDS ${PARVEX_GENERA_PAGINE} ${PARVEX_PAGINA_PRONTA} ${PARVEX_ICONE}/finestra-32.rgba
  COMMENT "The embedded page table")
set(PARVEX_TABELLA_PROVA ${CMAKE_BINARY_DIR}/generati/tabella_pagine_prova.cpp)
add_custom_command(OUTPUT ${PARVEX_TABELLA_PROVA}
  COMMAND ${PARVEX_GENERA_PAGINE} ${PARVEX_TABELLA_PROVA} ${CMAKE_BINARY_DIR}/pagina_prova
  DEPENDS ${PARVEX_GENERA_PAGINE} ${CMAKE_BINARY_DIR}/pagina_prova.fatta
  COMMENT "The test stand-in page table")
add_custom_target(parvex_tabella_prova DEPENDS ${PARVEX_TABELLA_PROVA})

target_sources(parvex_core PRIVATE ${PARVEX_TABELLA})
if(NOT PARVEX_WINDOWS)
  target_link_libraries(parvex_core PUBLIC ${PARVEX_BROTLI_LINK_LIBRARIES})
endif()
target_compile_definitions(parvex PRIVATE PARVEX_FINESTRA)

if(PARVEX_WINDOWS)
  return()
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(PARVEX_WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)

# The window's GTK and WebKitGTK code is a module of its own beside the
# executable, loaded when the window opens: a command-line run does not load
# those libraries. Only it sees their headers and links them.
add_library(parvex_finestra_gtk MODULE src/piattaforma/posix/finestra_gtk.cpp)
set_target_properties(parvex_finestra_gtk PROPERTIES
  OUTPUT_NAME parvex-finestra PREFIX "" SUFFIX ".so"
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(parvex_finestra_gtk PRIVATE src ${PARVEX_HEADER_ESTERNI})
target_link_libraries(parvex_finestra_gtk PRIVATE PkgConfig::PARVEX_WEBKIT)
# Everything it uses comes from its own libraries, never from the program
# (under ThreadSanitizer but the sanitizer's runtime, which is the program's).
if(NOT PARVEX_TSAN)
  target_link_options(parvex_finestra_gtk PRIVATE -Wl,--no-undefined)
endif()
target_link_libraries(parvex_core PUBLIC ${CMAKE_DL_LIBS})
add_dependencies(parvex parvex_finestra_gtk)

# The watcher of a window's first frame (the real window's test and the window
# benchmark) and the benchmark's reference, a bare GTK and WebKitGTK window.
pkg_check_modules(PARVEX_X11 REQUIRED IMPORTED_TARGET x11)
add_executable(prima_pittura tests/finestra/xvfb/prima_pittura.cpp)
target_link_libraries(prima_pittura PRIVATE PkgConfig::PARVEX_X11)
add_executable(finestra_nuda bench/finestra_nuda.c)
target_link_libraries(finestra_nuda PRIVATE PkgConfig::PARVEX_WEBKIT)
set_target_properties(prima_pittura finestra_nuda PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
