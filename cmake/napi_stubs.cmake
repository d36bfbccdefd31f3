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
