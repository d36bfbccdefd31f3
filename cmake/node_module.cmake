# hello_node_module(TARGET VERSION_SCRIPT <file> SOURCES <files...>
# [LIBRARIES <targets...>]): a Node-API module (TARGET.node) of the package,
# linking the LIBRARIES and hello_core (before the Node-API import library,
# which the libraries use too), with the rules every module keeps:
# - Windows: every Node-API import bound lazily against "node.exe" and
#   answered by the delay-load hook with the running executable; the C and
#   C++ runtimes inside the module, nothing to ship beside it; with mingw,
#   unreached sections left out.
# - elsewhere: only what VERSION_SCRIPT lists is exported (its registration
#   entries).
# Needs HELLO_REPO and hello_node_api_def() (the Node-API definition file).
include_guard(GLOBAL)

# The import library of node.exe's Node-API, made once from the definition
# file and shared by every module.
function(hello_node_import_library out)
  if(MSVC)
    if(CMAKE_JS_NODELIB_TARGET)
      set(lib ${CMAKE_JS_NODELIB_TARGET})
    else()
      set(lib ${CMAKE_BINARY_DIR}/node.lib)
    endif()
  elseif(HELLO_NODE_DELAYLOAD STREQUAL "lld")
    set(lib ${CMAKE_BINARY_DIR}/libnode.a)
  else()
    set(lib ${CMAKE_BINARY_DIR}/libnode_delay.a)
  endif()
  if(NOT TARGET node_import_lib)
    hello_node_api_def(def)
    message(STATUS "Node-API definitions: ${def}")
    if(MSVC)
      # x64, x86 or arm64: the machine the compiler targets.
      string(TOLOWER "${MSVC_CXX_ARCHITECTURE_ID}" machine)
      add_custom_command(
        OUTPUT ${lib}
        COMMAND ${CMAKE_AR} /def:${def} /out:${lib} /machine:${machine} /name:node.exe
        DEPENDS ${def})
    elseif(HELLO_NODE_DELAYLOAD STREQUAL "lld")
      # lld (the Zig toolchain files) delay-loads from a plain import library.
      add_custom_command(
        OUTPUT ${lib}
        COMMAND ${HELLO_DLLTOOL} -m ${HELLO_DLLTOOL_MACHINE} -d ${def} -D node.exe -l ${lib}
        DEPENDS ${def})
    else()
      find_program(HELLO_DLLTOOL NAMES ${CMAKE_DLLTOOL} x86_64-w64-mingw32-dlltool REQUIRED)
      add_custom_command(
        OUTPUT ${lib}
        COMMAND ${HELLO_DLLTOOL} --input-def ${def} --dllname node.exe --output-delaylib ${lib}
        DEPENDS ${def})
    endif()
    add_custom_target(node_import_lib DEPENDS ${lib})
  endif()
  set(${out} ${lib} PARENT_SCOPE)
endfunction()

function(hello_node_module target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "VERSION_SCRIPT" "SOURCES;LIBRARIES")
  add_library(${target} SHARED ${arg_SOURCES})
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".node")
  hello_code_options(${target})
  target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} hello_core)
  if(WIN32)
    target_sources(${target} PRIVATE ${HELLO_REPO}/src/platform/delay_load_hook.cpp)
    hello_node_import_library(node_lib)
    add_dependencies(${target} node_import_lib)
    target_link_libraries(${target} PRIVATE ${node_lib})
    if(MSVC)
      target_link_libraries(${target} PRIVATE delayimp)
      target_link_options(${target} PRIVATE /DELAYLOAD:node.exe)
      set_property(TARGET ${target} PROPERTY MSVC_RUNTIME_LIBRARY "MultiThreaded")
    elseif(HELLO_NODE_DELAYLOAD STREQUAL "lld")
      # In lld-link's form, which the toolchain's compiler hands to lld; zig
      # links its C++ runtime in always.
      target_link_options(${target} PRIVATE LINKER:-delayload:node.exe LINKER:-OPT:REF)
    else()
      # Only what the module reaches of the libraries it links: the companion
      # needs a small part of hello_core and of the C++ runtime. Sections
      # aligned in the file as in memory: Wine maps such a module's pages
      # from the file instead of reading each section into memory of its own
      # (the companion loaded in 1.5-2.4 ms against 2.5-3.2, and 100 KB less
      # of it stayed resident); 26-30 KB more file a module.
      target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++
                                            -Wl,--gc-sections -Wl,--file-alignment,4096)
      target_sources(${target} PRIVATE ${HELLO_REPO}/src/platform/terminate_handler.cpp)
    endif()
  else()
    # The stand-in's one shared copy, found beside the module.
    set_target_properties(${target} PROPERTIES HELLO_SHARED_STANDIN ON BUILD_WITH_INSTALL_RPATH ON
                                               INSTALL_RPATH "$ORIGIN")
    target_link_options(${target} PRIVATE -Wl,--version-script=${arg_VERSION_SCRIPT})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${arg_VERSION_SCRIPT})
  endif()
endfunction()
