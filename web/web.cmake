# The page in the browser, under emcmake: the engine's read-only parts in
# WebAssembly behind a small C interface (web/zarig_web.cpp), and the page
# beside them in ${CMAKE_BINARY_DIR}/web, a folder any static server can serve.
if(NOT EMSCRIPTEN)
  message(FATAL_ERROR "ZARIG_WEB builds with emscripten: emcmake cmake -S . -B build-web -DZARIG_WEB=ON")
endif()

set(ZARIG_WEB_OUT ${CMAKE_BINARY_DIR}/web)
file(MAKE_DIRECTORY ${ZARIG_WEB_OUT})

# The two editions' data; the rest of the command line stays out.
add_library(zarig_web_editions STATIC
  ${CMAKE_SOURCE_DIR}/src/cli/zarig_edition.cpp
  ${CMAKE_SOURCE_DIR}/src/cli/usage_lines.cpp
  ${CMAKE_SOURCE_DIR}/src/legacy/legacy_edition.cpp)
target_include_directories(zarig_web_editions PRIVATE ${CMAKE_SOURCE_DIR}/src)

add_executable(zarig_web ${CMAKE_SOURCE_DIR}/web/zarig_web.cpp)
target_include_directories(zarig_web PRIVATE ${CMAKE_SOURCE_DIR}/src)
list(REVERSE ZARIG_LAYER_LIBS)
target_link_libraries(zarig_web PRIVATE zarig_web_editions ${ZARIG_LAYER_LIBS})
set_target_properties(zarig_web PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZARIG_WEB_OUT} SUFFIX ".js")
# No file system and no dynamic code: a call of either fails the link or
# the page's Content-Security-Policy, not silently at run time.
target_link_options(zarig_web PRIVATE
  -sMODULARIZE=1 -sEXPORT_NAME=ZarigEngine -sENVIRONMENT=web,worker
  -sFILESYSTEM=0 -sDYNAMIC_EXECUTION=0 -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=2147483648
  "-sEXPORTED_FUNCTIONS=[_zarig_open,_zarig_module,_zarig_error,_malloc,_free]"
  "-sEXPORTED_RUNTIME_METHODS=[UTF8ToString]")

# Debian's emscripten runs its JavaScript optimizer with node, which finds
# acorn only there.
if(EXISTS /usr/share/nodejs/acorn)
  set_target_properties(zarig_web PROPERTIES
    CXX_LINKER_LAUNCHER "${CMAKE_COMMAND};-E;env;NODE_PATH=/usr/share/nodejs")
endif()

set(ZARIG_WEB_FILES index.html zarig.css zarig.js zarig_worker.js)
set(web_copies)
foreach(f ${ZARIG_WEB_FILES})
  add_custom_command(OUTPUT ${ZARIG_WEB_OUT}/${f}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/web/${f} ${ZARIG_WEB_OUT}/${f}
    DEPENDS ${CMAKE_SOURCE_DIR}/web/${f})
  list(APPEND web_copies ${ZARIG_WEB_OUT}/${f})
endforeach()
add_custom_target(zarig_web_page ALL DEPENDS ${web_copies})
add_dependencies(zarig_web zarig_web_page)

# The demo image beside the page (index.html?image=demo.bin): the image
# builder, compiled by the same compiler and run by node on the real files.
file(GLOB ZARIG_WEB_TOOL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/*.cpp)
list(FILTER ZARIG_WEB_TOOL_SOURCES EXCLUDE REGEX ".*_main\\.cpp$")
add_executable(zarig_web_make_image ${CMAKE_SOURCE_DIR}/tools/make_image_main.cpp ${ZARIG_WEB_TOOL_SOURCES})
target_include_directories(zarig_web_make_image PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tools)
# The builder writes its image: it alone gets the platform's file and console code.
add_library(zarig_web_tool_platform STATIC ${CMAKE_SOURCE_DIR}/src/platform/files.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/console.cpp ${CMAKE_SOURCE_DIR}/src/platform/keyboard.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/fatal.cpp)
target_include_directories(zarig_web_tool_platform PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(zarig_web_make_image PRIVATE zarig_web_editions ${ZARIG_LAYER_LIBS} zarig_web_tool_platform)
set_target_properties(zarig_web_make_image PROPERTIES SUFFIX ".js")
target_link_options(zarig_web_make_image PRIVATE -sENVIRONMENT=node -sNODERAWFS=1 -sALLOW_MEMORY_GROWTH=1 -sEXIT_RUNTIME=1
  # node has fetch, which this glue would take for a web page's: compile at once.
  -sWASM_ASYNC_COMPILATION=0)
if(EXISTS /usr/share/nodejs/acorn)
  set_target_properties(zarig_web_make_image PROPERTIES
    CXX_LINKER_LAUNCHER "${CMAKE_COMMAND};-E;env;NODE_PATH=/usr/share/nodejs")
endif()
find_program(ZARIG_WEB_NODE node REQUIRED)
add_custom_command(OUTPUT ${ZARIG_WEB_OUT}/demo.bin
  COMMAND ${ZARIG_WEB_NODE} $<TARGET_FILE:zarig_web_make_image> demo ${ZARIG_WEB_OUT}/demo.bin
  DEPENDS zarig_web_make_image
  COMMENT "Building the demo image beside the page")
add_custom_target(zarig_web_demo ALL DEPENDS ${ZARIG_WEB_OUT}/demo.bin)
