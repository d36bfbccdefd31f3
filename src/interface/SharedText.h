// Strings of answers that repeat from one answer to the next (the names and
// versions of an inventory a client asks for again and again).
#pragma once

#include <napi.h>

#include <string>

// text as a JavaScript string, interned where the host can (Node-API's
// node_api_create_property_key_utf8): answers that hold the same text share
// one string, made in the old generation, so that a burst of large answers
// gives the young generation's collections little to copy. Elsewhere a
// string of its own, as Napi::String::New.
Napi::Value SharedText(Napi::Env env, const std::string& text);
