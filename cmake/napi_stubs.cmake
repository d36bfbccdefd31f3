# hello_napi_stubs(OUT DEF): writes OUT, a source that defines every Node-API
# function of the definition file DEF as a stub that aborts. Test programs
# that link code beside which JavaScript values are built, but never build
# one, use it: a call that did reach Node-API would stop the program at once.
function(hello_napi_stubs out def)
  file(STRINGS ${def} names REGEX "^napi_|^node_api_")
  set(text "// Generated from node_api.def.\n#include <cstdlib>\n")
  foreach(name IN LISTS names)
    string(APPEND text "extern \"C\" void ${name}() { std::abort(); }\n")
  endforeach()
  file(GENERATE OUTPUT ${out} CONTENT "${text}")
endfunction()
