# hello_napi_stubs(OUT DEF): writes OUT, a source that defines every Node-API
# function of the definition file DEF as a stub that aborts. Test programs
# that link the Logger but never hand it a callback use it: no record ever
# reaches Node-API there, and one that did would stop the program at once.
function(hello_napi_stubs out def)
  file(STRINGS ${def} names REGEX "^napi_|^node_api_")
  set(text "// Generated from node_api.def.\n#include <cstdlib>\n")
  foreach(name IN LISTS names)
    string(APPEND text "extern \"C\" void ${name}() { std::abort(); }\n")
  endforeach()
  file(GENERATE OUTPUT ${out} CONTENT "${text}")
endfunction()

# hello_napi_stubs_library(TARGET DEF): those stubs as an object library that
# such a program links after hello_core.
function(hello_napi_stubs_library target def)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  hello_napi_stubs(${out} ${def})
  add_library(${target} OBJECT ${out})
endfunction()
