// Reading JavaScript arguments and building JavaScript results: the one set
// of conventions every export uses. Each failed Node-API call throws
// Napi::Error::New(env), which keeps an exception already pending and
// otherwise carries the host's message (a TypeError for the "expected"
// statuses).
#pragma once

#include <napi.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace values {

inline void Check(napi_env env, napi_status status) {
  if (status != napi_ok) throw Napi::Error::New(env);
}

// Whether the environment can still run JavaScript. A terminated worker or
// an environment being torn down refuses every call that could: it then has
// no exception to report, and reporting one would only abort the process.
inline bool CanRunJs(napi_env env) {
  napi_value object = nullptr;
  napi_value value = nullptr;
  if (napi_create_object(env, &object) != napi_ok || napi_get_undefined(env, &value) != napi_ok)
    return false;
  return napi_set_named_property(env, object, "probe", value) == napi_ok;
}

// From a callback of the event loop (a delivery, a queued log record): error
// is reported as uncaught, as one thrown by any callback there; nothing when
// the environment is going away. Never throws.
inline void ReportUncaught(napi_env env, const Napi::Error& error) noexcept {
  try {
    if (!CanRunJs(env)) return;
    napi_value value = error.Value();
    if (value != nullptr) napi_fatal_exception(env, value);
  } catch (...) {
    // The error itself could not be read: nothing is left to report.
  }
}

// Argument i of the call; undefined at or beyond the number passed.
inline napi_value Arg(const Napi::CallbackInfo& info, size_t i) { return info[i]; }

// A string, without coercion; the whole string, embedded U+0000 included.
inline std::string ToString(napi_env env, napi_value value) {
  size_t length = 0;
  Check(env, napi_get_value_string_utf8(env, value, nullptr, 0, &length));
  std::string text(length + 1, '\0');
  size_t copied = 0;
  Check(env, napi_get_value_string_utf8(env, value, &text[0], text.size(), &copied));
  text.resize(copied);
  return text;
}

inline std::string ReadString(const Napi::CallbackInfo& info, size_t i) {
  return ToString(info.Env(), Arg(info, i));
}

inline Napi::Object ReadObject(const Napi::CallbackInfo& info, size_t i) {
  napi_value result = nullptr;
  Check(info.Env(), napi_coerce_to_object(info.Env(), Arg(info, i), &result));
  return Napi::Object(info.Env(), result);
}

inline int32_t ReadInt32(const Napi::CallbackInfo& info, size_t i) {
  napi_env env = info.Env();
  napi_value number = nullptr;
  Check(env, napi_coerce_to_number(env, Arg(info, i), &number));
  int32_t result = 0;
  Check(env, napi_get_value_int32(env, number, &result));
  return result;
}

inline uint32_t ReadUint32(const Napi::CallbackInfo& info, size_t i) {
  napi_env env = info.Env();
  napi_value number = nullptr;
  Check(env, napi_coerce_to_number(env, Arg(info, i), &number));
  uint32_t result = 0;
  Check(env, napi_get_value_uint32(env, number, &result));
  return result;
}

// The data of a typed array as seen through its view, and its size in bytes.
struct TypedArrayData {
  const void* data = nullptr;
  size_t byteLength = 0;
};

inline TypedArrayData ReadTypedArray(const Napi::CallbackInfo& info, size_t i) {
  napi_env env = info.Env();
  napi_typedarray_type type;
  size_t length = 0;
  void* data = nullptr;
  Check(env, napi_get_typedarray_info(env, Arg(info, i), &type, &length, &data, nullptr, nullptr));
  static const size_t kElementSize[] = {1, 1, 1, 2, 2, 4, 4, 4, 8, 8, 8};
  size_t element =
      static_cast<size_t>(type) < sizeof(kElementSize) / sizeof(size_t) ? kElementSize[type] : 1;
  return {data, length * element};
}

inline bool IsString(const Napi::CallbackInfo& info, size_t i) {
  if (i >= info.Length()) return false;
  napi_valuetype type;
  Check(info.Env(), napi_typeof(info.Env(), Arg(info, i), &type));
  return type == napi_string;
}

inline Napi::Value MakeString(napi_env env, const std::string& text) {
  napi_value result = nullptr;
  Check(env, napi_create_string_utf8(env, text.data(), text.size(), &result));
  return Napi::Value(env, result);
}

// Up to the first zero byte.
inline Napi::Value MakeCString(napi_env env, const std::string& text) {
  napi_value result = nullptr;
  Check(env, napi_create_string_utf8(env, text.c_str(), NAPI_AUTO_LENGTH, &result));
  return Napi::Value(env, result);
}

inline Napi::Value MakeNumber(napi_env env, int32_t number) {
  napi_value result = nullptr;
  Check(env, napi_create_double(env, static_cast<double>(number), &result));
  return Napi::Value(env, result);
}

inline Napi::Value MakeBoolean(napi_env env, bool flag) {
  napi_value result = nullptr;
  Check(env, napi_get_boolean(env, flag, &result));
  return Napi::Value(env, result);
}

inline Napi::Value MakeNull(napi_env env) {
  napi_value result = nullptr;
  Check(env, napi_get_null(env, &result));
  return Napi::Value(env, result);
}

inline Napi::Object MakeObject(napi_env env) {
  napi_value result = nullptr;
  Check(env, napi_create_object(env, &result));
  return Napi::Object(env, result);
}

inline void SetString(napi_env env, Napi::Object object, const char* name,
                      const std::string& text) {
  Check(env, napi_set_named_property(env, object, name, MakeString(env, text)));
}

// An object of string properties, set in the order given.
inline Napi::Object MakeStringObject(
    napi_env env, std::initializer_list<std::pair<const char*, const std::string*>> props) {
  Napi::Object object = MakeObject(env);
  for (const auto& prop : props) SetString(env, object, prop.first, *prop.second);
  return object;
}

// An array created with its final length, elements built by make(i).
template <typename Make>
inline Napi::Array MakeArray(napi_env env, size_t count, Make make) {
  napi_value result = nullptr;
  Check(env, napi_create_array_with_length(env, count, &result));
  for (size_t i = 0; i < count; ++i) {
    napi_value element = make(i);
    Check(env, napi_set_element(env, result, static_cast<uint32_t>(i), element));
  }
  return Napi::Array(env, result);
}

// The enumerable string-keyed property names of object, those of its
// prototype chain included (napi_get_property_names).
inline std::vector<napi_value> PropertyNames(napi_env env, napi_value object) {
  napi_value names = nullptr;
  Check(env, napi_get_property_names(env, object, &names));
  uint32_t count = 0;
  Check(env, napi_get_array_length(env, names, &count));
  std::vector<napi_value> result(count);
  for (uint32_t i = 0; i < count; ++i) Check(env, napi_get_element(env, names, i, &result[i]));
  return result;
}

inline napi_value GetProperty(napi_env env, napi_value object, napi_value key) {
  napi_value result = nullptr;
  Check(env, napi_get_property(env, object, key, &result));
  return result;
}

// By a key value rather than a C string, so a name with U+0000 stays whole.
inline void SetProperty(napi_env env, napi_value object, napi_value key, napi_value value) {
  Check(env, napi_set_property(env, object, key, value));
}

}  // namespace values
