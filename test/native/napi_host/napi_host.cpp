// A small Node-API host for Windows: it exports the Node-API functions the
// package's modules import, loads the module, registers it and calls its exports, and
// prints what it sees. It stands in for node.exe where the real one cannot run
// (ARM64 under emulation) and, built without one function, for a host that
// lacks an import. Values live until the process ends; one thread runs
// JavaScript, as in Node.js.
//
// Usage: napi_host MODULE [CALL...]
//   CALL is NAME or NAME:ARG, ARG a number, "text" or a word: undefined,
//   null, true, false, function (a callback that prints its arguments).
// Prints "exports: a,b,..." and then for each call "NAME -> VALUE" or
// "NAME threw NAME: MESSAGE". Exits 0 when the module registered, 3 when it
// did not, 2 on bad usage.
#define NAPI_VERSION 8
#include <windows.h>

#include <node_api.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

// One JavaScript value, with type saying which of the other members count. An array is a
// napi_object with isArray set, so napi_typeof reports an object for it, as typeof does in
// JavaScript. Properties, references and queued calls hold plain pointers to these, which is sound
// only because no code in the host deletes a Value.
struct Value {
  napi_valuetype type = napi_undefined;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<std::pair<std::string, Value*>> properties;  // in insertion order
  bool isArray = false;
  std::vector<Value*> elements;
  // For a function: the native code to run, and the pointer that napi_get_cb_info hands back to it
  // on each call.
  napi_callback callback = nullptr;
  void* data = nullptr;
  std::string name;  // a function's
};

Value* NewValue(napi_valuetype type) {
  Value* v = new Value;
  v->type = type;
  return v;
}

// A napi_value is an opaque pointer to the module, so a handle is simply the address of a Value.
// Null converts to null in both directions, which the optional arguments rely on, such as the code
// given to MakeError.
napi_value Out(Value* v) { return reinterpret_cast<napi_value>(v); }
Value* In(napi_value v) { return reinterpret_cast<Value*>(v); }

// Shared instances, so getting one of these values allocates nothing. Absent properties, missing
// arguments and fresh array slots point at gUndefined too. They start out as undefined, and main
// sets their real types before it loads the module.
Value gUndefined, gNull, gTrue, gFalse;

// A missing key gives the address of gUndefined and not null, so callers can go straight on to
// ->text or ->type. The text is then empty.
Value* Get(Value* object, const std::string& key) {
  for (auto& p : object->properties)
    if (p.first == key) return p.second;
  return &gUndefined;
}

// Replacing a value keeps the key at its first position: setting a, b and then a again still lists
// "a,b".
void Set(Value* object, const std::string& key, Value* value) {
  for (auto& p : object->properties)
    if (p.first == key) {
      p.second = value;
      return;
    }
  object->properties.emplace_back(key, value);
}

// The property name for a key given as a value. Numbers are formatted so that a whole one has no
// decimal point: 3 becomes "3", the same property as the string "3". The longest double in this
// format takes 24 characters, so the buffer has room to spare.
std::string KeyOf(Value* key) {
  if (key->type == napi_string) return key->text;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.17g", key->number);
  return buffer;
}

}  // namespace

// The header leaves this type opaque for the host to define, so it has to sit outside the
// anonymous namespace. The mutex covers queue and liveFunctions, which other threads reach;
// exception and lastError have no lock and belong to the JavaScript thread.
struct napi_env__ {
  // The thrown value, or null when nothing is pending. A throw does not unwind any C++ code, so
  // whoever calls a native callback must look here once it has returned.
  Value* exception = nullptr;
  napi_extended_error_info lastError{};
  // Kept in the order they were added; main walks the list backwards.
  std::vector<std::pair<napi_cleanup_hook, void*>> cleanupHooks;
  // Calls that other threads queued for the JavaScript thread.
  std::mutex mutex;
  // Signalled after each push to the queue; Drain sleeps on it.
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  int liveFunctions = 0;  // threadsafe functions still referenced
};

// What one call passes to a native function. It is built on the caller's stack, so a module may
// use the handle to it only until its callback returns.
struct napi_callback_info__ {
  Value* self;
  std::vector<Value*> args;
  void* data;
};

// The count does not decide how long the value lives: even a reference made with count 0 can still
// give its value back.
struct napi_ref__ {
  Value* value;
  uint32_t count;
};

// A function that other threads may call by queueing work for the JavaScript thread. callback may
// be null when callJs is set, and threads counts the releases still to come before the finalizer
// is queued.
struct napi_threadsafe_function__ {
  napi_env env;
  Value* callback;
  void* context;
  napi_threadsafe_function_call_js callJs;
  napi_finalize finalize;
  void* finalizeData;
  // In Node.js this decides whether the function keeps the event loop alive. Here it is only
  // recorded, since Drain stops after a quiet period whatever its value.
  bool referenced = true;
  int threads;
};

namespace {

// Node.js's messages for the statuses this host returns.
const char* Message(napi_status status) {
  switch (status) {
    case napi_ok:
      return nullptr;
    case napi_invalid_arg:
      return "Invalid argument";
    case napi_object_expected:
      return "An object was expected";
    case napi_string_expected:
      return "A string was expected";
    case napi_function_expected:
      return "A function was expected";
    case napi_number_expected:
      return "A number was expected";
    case napi_boolean_expected:
      return "A boolean was expected";
    case napi_array_expected:
      return "An array was expected";
    case napi_pending_exception:
      return "An exception is pending";
    default:
      return "Unknown failure";
  }
}

// Records the outcome for napi_get_last_error_info and passes it on, so an API function can end
// with a single return. It writes to env without a lock, so the functions meant for other threads
// return napi_ok directly instead.
napi_status Status(napi_env env, napi_status status) {
  env->lastError.error_code = status;
  env->lastError.error_message = Message(status);
  return status;
}

// The return leaves the function that uses the macro, which must therefore return napi_status.
// Place it before anything is allocated or written that an early exit should not leave behind.
#define HOST_CHECK(env, condition, status) \
  if (!(condition)) return Status(env, status)

Value* MakeString(const std::string& text) {
  Value* v = NewValue(napi_string);
  v->text = text;
  return v;
}

// An error is a plain object, whose name and message main later reads back with Get. A null code
// leaves the property out altogether, so it does not show up among the properties.
Value* MakeError(const char* name, Value* code, Value* message) {
  Value* e = NewValue(napi_object);
  Set(e, "name", MakeString(name));
  Set(e, "message", message);
  if (code != nullptr) Set(e, "code", code);
  return e;
}

// Filled in while the module is being loaded, and read by main afterwards.
napi_module* gModule = nullptr;

}  // namespace

extern "C" {

// Called by the module's own initializers inside LoadLibraryA, before an environment exists, so it
// can do no more than keep the pointer. A later registration replaces an earlier one.
NAPI_EXTERN void NAPI_CDECL napi_module_register(napi_module* mod) { gModule = mod; }

// Either length may be NAPI_AUTO_LENGTH, meaning the text ends at its NUL. The lengths are cast
// because the ".*" precision of printf takes an int. Exit code 4 sets this end apart from the
// codes main returns.
NAPI_EXTERN NAPI_NO_RETURN void NAPI_CDECL napi_fatal_error(const char* location,
                                                            size_t location_len,
                                                            const char* message,
                                                            size_t message_len) {
  std::fprintf(
      stderr, "fatal error: %.*s: %.*s\n",
      static_cast<int>(location_len == NAPI_AUTO_LENGTH ? std::strlen(location) : location_len),
      location,
      static_cast<int>(message_len == NAPI_AUTO_LENGTH ? std::strlen(message) : message_len),
      message);
  // ExitProcess does not go through exit(), so the message is flushed by hand first.
  std::fflush(stderr);
  ExitProcess(4);
}

// Prints the error and carries on: nothing is left pending and the process does not end. An error
// without a message prints an empty one.
NAPI_EXTERN napi_status NAPI_CDECL napi_fatal_exception(napi_env env, napi_value err) {
  std::printf("uncaught exception: %s\n", Get(In(err), "message")->text.c_str());
  return Status(env, napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL
napi_get_last_error_info(node_api_basic_env env, const napi_extended_error_info** result) {
  *result = &env->lastError;
  // Returned without Status, which would overwrite the very record being asked for. The result
  // points into env, so the next API call that ends in Status changes what the caller sees.
  return napi_ok;
}

NAPI_EXTERN napi_status NAPI_CDECL napi_get_undefined(napi_env env, napi_value* result) {
  *result = Out(&gUndefined);
  return Status(env, napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_get_null(napi_env env, napi_value* result) {
  *result = Out(&gNull);
  return Status(env, napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_get_boolean(napi_env env, bool value, napi_value* result) {
  *result = Out(value ? &gTrue : &gFalse);
  return Status(env, napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_create_object(napi_env env, napi_value* result) {
  *result = Out(NewValue(napi_object));
  return Status(env, napi_ok);
}

// Each slot starts at gUndefined and not null, because Show and napi_get_element follow the
// element pointers without a test.
NAPI_EXTERN napi_status NAPI_CDECL napi_create_array_with_length(napi_env env, size_t length,
                                                                 napi_value* result) {
  Value* v = NewValue(napi_object);
  v->isArray = true;
  v->elements.assign(length, &gUndefined);
  *result = Out(v);
  return Status(env, napi_ok);
}

#ifndef HELLO_HOST_LACKS_CREATE_DOUBLE
// Defining HELLO_HOST_LACKS_CREATE_DOUBLE removes this export, which gives the host that lacks an
// import.
NAPI_EXTERN napi_status NAPI_CDECL napi_create_double(napi_env env, double value,
                                                      napi_value* result) {
  Value* v = NewValue(napi_number);
  v->number = value;
  *result = Out(v);
  return Status(env, napi_ok);
}
#endif

NAPI_EXTERN napi_status NAPI_CDECL napi_create_string_utf8(napi_env env, const char* str,
                                                           size_t length, napi_value* result) {
  // A null pointer is accepted only together with length 0, which makes an empty string. With an
  // explicit length, NUL bytes inside the text are kept.
  HOST_CHECK(env, str != nullptr || length == 0, napi_invalid_arg);
  *result =
      Out(MakeString(length == NAPI_AUTO_LENGTH ? std::string(str) : std::string(str, length)));
  return Status(env, napi_ok);
}

// The name serves only for display, as in "[function add]"; a null name leaves it empty. data is
// stored as given, so it must stay valid for as long as the function can be called.
NAPI_EXTERN napi_status NAPI_CDECL napi_create_function(napi_env env, const char* utf8name,
                                                        size_t length, napi_callback cb, void* data,
                                                        napi_value* result) {
  Value* v = NewValue(napi_function);
  v->callback = cb;
  v->data = data;
  if (utf8name != nullptr)
    v->name = length == NAPI_AUTO_LENGTH ? std::string(utf8name) : std::string(utf8name, length);
  *result = Out(v);
  return Status(env, napi_ok);
}

// In maps a null code handle to a null pointer, so the error then has no code property.
NAPI_EXTERN napi_status NAPI_CDECL napi_create_error(napi_env env, napi_value code, napi_value msg,
                                                     napi_value* result) {
  *result = Out(MakeError("Error", In(code), In(msg)));
  return Status(env, napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_create_type_error(napi_env env, napi_value code,
                                                          napi_value msg, napi_value* result) {
  *result = Out(MakeError("TypeError", In(code), In(msg)));
  return Status(env, napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_typeof(napi_env env, napi_value value,
                                               napi_valuetype* result) {
  HOST_CHECK(env, value != nullptr, napi_invalid_arg);
  *result = In(value)->type;
  return Status(env, napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_get_value_int32(napi_env env, napi_value value,
                                                        int32_t* result) {
  // Tested before the conversion: a value of another type is refused, not coerced, and *result
  // stays unwritten. The cast drops the fraction, so 3.9 reads as 3 and -3.9 as -3.
  HOST_CHECK(env, In(value)->type == napi_number, napi_number_expected);
  *result = static_cast<int32_t>(In(value)->number);
  return Status(env, napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_get_value_uint32(napi_env env, napi_value value,
                                                         uint32_t* result) {
  HOST_CHECK(env, In(value)->type == napi_number, napi_number_expected);
  *result = static_cast<uint32_t>(In(value)->number);
  return Status(env, napi_ok);
}

// Works in two modes. With a null buf it only measures, giving the length in bytes without the
// NUL; otherwise it copies what fits and reports the bytes copied. A caller measures first, then
// passes a buffer one byte larger than the result.
NAPI_EXTERN napi_status NAPI_CDECL napi_get_value_string_utf8(napi_env env, napi_value value,
                                                              char* buf, size_t bufsize,
                                                              size_t* result) {
  HOST_CHECK(env, In(value)->type == napi_string, napi_string_expected);
  const std::string& text = In(value)->text;
  if (buf == nullptr) {
    HOST_CHECK(env, result != nullptr, napi_invalid_arg);
    *result = text.size();
  } else if (bufsize > 0) {
    // bufsize includes the NUL, so one byte is held back: "hello" with bufsize 4 copies "hel",
    // ends it with a NUL and reports 3.
    size_t n = text.size() < bufsize - 1 ? text.size() : bufsize - 1;
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
    if (result != nullptr) *result = n;
  } else if (result != nullptr) {
    *result = 0;
  }
  return Status(env, napi_ok);
}

// The result is a new Value even for a number, so the input is left as it was. true gives 1 and
// the string "12.5" gives 12.5.
NAPI_EXTERN napi_status NAPI_CDECL napi_coerce_to_number(napi_env env, napi_value value,
                                                         napi_value* result) {
  Value* v = In(value);
  Value* n = NewValue(napi_number);
  n->number = v->type == napi_number    ? v->number
              : v->type == napi_boolean ? (v->boolean ? 1 : 0)
              : v->type == napi_string  ? std::strtod(v->text.c_str(), nullptr)
                                        : 0;
  *result = Out(n);
  return Status(env, napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_get_value_bool(napi_env env, napi_value value,
                                                       bool* result) {
  HOST_CHECK(env, In(value)->type == napi_boolean, napi_boolean_expected);
  *result = In(value)->boolean;
  return Status(env, napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_coerce_to_bool(napi_env env, napi_value value,
                                                       napi_value* result) {
  Value* v = In(value);
  // Comparing the number with itself fails only for NaN, which makes NaN false along with 0, the
  // empty string, undefined and null. Objects and functions are true, an empty array included.
  bool truthy = v->type == napi_boolean  ? v->boolean
                : v->type == napi_number ? v->number != 0 && v->number == v->number
                : v->type == napi_string ? !v->text.empty()
                                         : v->type != napi_undefined && v->type != napi_null;
  *result = Out(truthy ? &gTrue : &gFalse);
  return Status(env, napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_coerce_to_object(napi_env env, napi_value value,
                                                         napi_value* result) {
  // undefined and null have no object form and are refused, as JavaScript does. Objects and
  // functions come back as the same handle, so changes made through the result reach the original.
  HOST_CHECK(env, In(value)->type != napi_undefined && In(value)->type != napi_null,
             napi_object_expected);
  *result = In(value)->type == napi_object || In(value)->type == napi_function
                ? value
                : Out(NewValue(napi_object));
  return Status(env, napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_set_named_property(napi_env env, napi_value object,
                                                           const char* utf8name, napi_value value) {
  // Functions are accepted as well as objects, since a Value of either type can carry properties.
  HOST_CHECK(env, In(object)->type == napi_object || In(object)->type == napi_function,
             napi_object_expected);
  Set(In(object), utf8name, In(value));
  return Status(env, napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_get_named_property(napi_env env, napi_value object,
                                                           const char* utf8name,
                                                           napi_value* result) {
  HOST_CHECK(env, In(object)->type == napi_object || In(object)->type == napi_function,
             napi_object_expected);
  *result = Out(Get(In(object), utf8name));
  return Status(env, napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_set_property(napi_env env, napi_value object,
                                                     napi_value key, napi_value value) {
  HOST_CHECK(env, In(object)->type == napi_object, napi_object_expected);
  Set(In(object), KeyOf(In(key)), In(value));
  return Status(env, napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_get_property(napi_env env, napi_value object,
                                                     napi_value key, napi_value* result) {
  HOST_CHECK(env, In(object)->type == napi_object, napi_object_expected);
  *result = Out(Get(In(object), KeyOf(In(key))));
  return Status(env, napi_ok);
}

// Searches the list itself because Get answers gUndefined both for a missing key and for one that
// holds undefined; here the second counts as present.
NAPI_EXTERN napi_status NAPI_CDECL napi_has_property(napi_env env, napi_value object,
                                                     napi_value key, bool* result) {
  HOST_CHECK(env, In(object)->type == napi_object, napi_object_expected);
  *result = false;
  for (auto& p : In(object)->properties)
    if (p.first == KeyOf(In(key))) *result = true;
  return Status(env, napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_get_property_names(napi_env env, napi_value object,
                                                           napi_value* result) {
  HOST_CHECK(env, In(object)->type == napi_object, napi_object_expected);
  Value* names = NewValue(napi_object);
  names->isArray = true;
  for (auto& p : In(object)->properties) names->elements.push_back(MakeString(p.first));
  *result = Out(names);
  return Status(env, napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_set_element(napi_env env, napi_value object, uint32_t index,
                                                    napi_value value) {
  HOST_CHECK(env, In(object)->isArray, napi_array_expected);
  // A write past the end grows the array and fills the gap with undefined: index 4 on an array of
  // length 2 makes the length 5, with slots 2 and 3 undefined.
  if (index >= In(object)->elements.size()) In(object)->elements.resize(index + 1, &gUndefined);
  In(object)->elements[index] = In(value);
  return Status(env, napi_ok);
}

// An index past the end reads as undefined with status napi_ok, as in JavaScript; it is not an
// error.
NAPI_EXTERN napi_status NAPI_CDECL napi_get_element(napi_env env, napi_value object, uint32_t index,
                                                    napi_value* result) {
  HOST_CHECK(env, In(object)->isArray, napi_array_expected);
  *result = Out(index < In(object)->elements.size() ? In(object)->elements[index] : &gUndefined);
  return Status(env, napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_get_array_length(napi_env env, napi_value value,
                                                         uint32_t* result) {
  HOST_CHECK(env, In(value)->isArray, napi_array_expected);
  *result = static_cast<uint32_t>(In(value)->elements.size());
  return Status(env, napi_ok);
}

// Exported even so, to let a module that imports the name load. The output parameters are left
// unwritten, so a caller must look at the status first.
NAPI_EXTERN napi_status NAPI_CDECL napi_get_typedarray_info(napi_env env, napi_value,
                                                            napi_typedarray_type*, size_t*, void**,
                                                            napi_value*, size_t*) {
  return Status(env, napi_invalid_arg);  // this host has no typed arrays
}

// A method takes precedence over a value, and utf8name over name. A descriptor with neither method
// nor value, such as one that has only a getter, ends the call with napi_invalid_arg, and the
// properties before it stay set.
NAPI_EXTERN napi_status NAPI_CDECL
napi_define_properties(napi_env env, napi_value object, size_t property_count,
                       const napi_property_descriptor* properties) {
  for (size_t i = 0; i < property_count; ++i) {
    const napi_property_descriptor& d = properties[i];
    Value* value = In(d.value);
    if (d.method != nullptr) {
      value = NewValue(napi_function);
      value->callback = d.method;
      value->data = d.data;
    }
    HOST_CHECK(env, value != nullptr, napi_invalid_arg);
    Set(In(object), d.utf8name != nullptr ? d.utf8name : KeyOf(In(d.name)), value);
  }
  return Status(env, napi_ok);
}

// argc goes both ways: the room in argv on entry, the real argument count on return. With room for
// 4 and 2 arguments passed, argv[2] and argv[3] become undefined and *argc becomes 2. With room
// for 1 and 3 passed, one is copied and *argc becomes 3. The copy has to come first, while *argc
// still holds the room.
NAPI_EXTERN napi_status NAPI_CDECL napi_get_cb_info(napi_env env, napi_callback_info cbinfo,
                                                    size_t* argc, napi_value* argv,
                                                    napi_value* this_arg, void** data) {
  if (argv != nullptr && argc != nullptr)
    for (size_t i = 0; i < *argc; ++i)
      argv[i] = Out(i < cbinfo->args.size() ? cbinfo->args[i] : &gUndefined);
  if (argc != nullptr) *argc = cbinfo->args.size();
  if (this_arg != nullptr) *this_arg = Out(cbinfo->self);
  if (data != nullptr) *data = cbinfo->data;
  return Status(env, napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_call_function(napi_env env, napi_value recv,
                                                      napi_value func, size_t argc,
                                                      const napi_value* argv, napi_value* result) {
  HOST_CHECK(env, In(func)->type == napi_function, napi_function_expected);
  // No new call starts while an exception is pending; the module has to clear it or return first.
  HOST_CHECK(env, env->exception == nullptr, napi_pending_exception);
  napi_callback_info__ info{In(recv), {}, In(func)->data};
  for (size_t i = 0; i < argc; ++i) info.args.push_back(In(argv[i]));
  // The callback may return null for no value, which becomes undefined. A throw inside it shows
  // only in env->exception, hence the second look at that field for the status.
  napi_value r = In(func)->callback(env, &info);
  if (result != nullptr) *result = r != nullptr ? r : Out(&gUndefined);
  return Status(env, env->exception != nullptr ? napi_pending_exception : napi_ok);
}

// Only records the value. The native code runs on until it returns, and a second throw before then
// replaces the first.
NAPI_EXTERN napi_status NAPI_CDECL napi_throw(napi_env env, napi_value error) {
  env->exception = In(error);
  return Status(env, napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_throw_error(napi_env env, const char* code,
                                                    const char* msg) {
  env->exception =
      MakeError("Error", code != nullptr ? MakeString(code) : nullptr, MakeString(msg));
  return Status(env, napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_is_exception_pending(napi_env env, bool* result) {
  *result = env->exception != nullptr;
  return Status(env, napi_ok);
}

// Gives undefined when nothing is pending. The handle is taken before the field is cleared, and
// the environment can make calls again afterwards.
NAPI_EXTERN napi_status NAPI_CDECL napi_get_and_clear_last_exception(napi_env env,
                                                                     napi_value* result) {
  *result = Out(env->exception != nullptr ? env->exception : &gUndefined);
  env->exception = nullptr;
  return Status(env, napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_create_reference(napi_env env, napi_value value,
                                                         uint32_t initial_refcount,
                                                         napi_ref* result) {
  *result = new napi_ref__{In(value), initial_refcount};
  return Status(env, napi_ok);
}

// Frees the reference alone; the value it pointed to lives on.
NAPI_EXTERN napi_status NAPI_CDECL napi_delete_reference(node_api_basic_env env, napi_ref ref) {
  delete ref;
  return Status(env, napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_get_reference_value(napi_env env, napi_ref ref,
                                                            napi_value* result) {
  *result = Out(ref->value);
  return Status(env, napi_ok);
}

// Values are not collected, so a scope has nothing to track. The address of env serves as a handle
// that is not null, closing does nothing, and escaping a handle returns the same one.
NAPI_EXTERN napi_status NAPI_CDECL napi_open_handle_scope(napi_env env, napi_handle_scope* result) {
  *result = reinterpret_cast<napi_handle_scope>(env);
  return Status(env, napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_close_handle_scope(napi_env env, napi_handle_scope) {
  return Status(env, napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL
napi_open_escapable_handle_scope(napi_env env, napi_escapable_handle_scope* result) {
  *result = reinterpret_cast<napi_escapable_handle_scope>(env);
  return Status(env, napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_close_escapable_handle_scope(napi_env env,
                                                                     napi_escapable_handle_scope) {
  return Status(env, napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_escape_handle(napi_env env, napi_escapable_handle_scope,
                                                      napi_value escapee, napi_value* result) {
  *result = escapee;
  return Status(env, napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_add_env_cleanup_hook(node_api_basic_env env,
                                                             napi_cleanup_hook fun, void* arg) {
  env->cleanupHooks.emplace_back(fun, arg);
  return Status(env, napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_add_finalizer(napi_env env, napi_value, void*,
                                                      node_api_basic_finalize, void*,
                                                      napi_ref* result) {
  // Nothing is ever collected here, so no finalizer runs.
  if (result != nullptr) *result = nullptr;
  return Status(env, napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_create_threadsafe_function(
    napi_env env, napi_value func, napi_value, napi_value, size_t, size_t initial_thread_count,
    void* thread_finalize_data, napi_finalize thread_finalize_cb, void* context,
    napi_threadsafe_function_call_js call_js_cb, napi_threadsafe_function* result) {
  // Without a JavaScript function there must be a call_js_cb, or a queued call would have nothing
  // to run. The unnamed parameters, among them the maximum queue size, have no effect here.
  HOST_CHECK(env, func != nullptr || call_js_cb != nullptr, napi_invalid_arg);
  auto* f = new napi_threadsafe_function__{env,
                                           func != nullptr ? In(func) : nullptr,
                                           context,
                                           call_js_cb,
                                           thread_finalize_cb,
                                           thread_finalize_data,
                                           true,
                                           static_cast<int>(initial_thread_count)};
  std::lock_guard<std::mutex> lock(env->mutex);
  ++env->liveFunctions;
  *result = f;
  return Status(env, napi_ok);
}

// May be called from any thread. It only queues a job, which Drain runs later on the JavaScript
// thread. The queue has no limit, so the blocking and nonblocking modes do the same and the call
// does not wait for room.
NAPI_EXTERN napi_status NAPI_CDECL napi_call_threadsafe_function(
    napi_threadsafe_function func, void* data, napi_threadsafe_function_call_mode) {
  napi_env env = func->env;
  std::lock_guard<std::mutex> lock(env->mutex);
  // The job holds func and data as bare pointers, so what data points to must stay valid until the
  // job has run. callJs gets a null function handle when none was given at creation.
  env->queue.push_back([func, data] {
    napi_env e = func->env;
    if (func->callJs != nullptr) {
      func->callJs(e, Out(func->callback), func->context, data);
    } else {
      napi_value r;
      // The default call passes no arguments; data reaches the module only through a callJs.
      napi_call_function(e, Out(&gUndefined), Out(func->callback), 0, nullptr, &r);
    }
  });
  env->wake.notify_all();
  return napi_ok;
}

NAPI_EXTERN napi_status NAPI_CDECL napi_release_threadsafe_function(
    napi_threadsafe_function func, napi_threadsafe_function_release_mode mode) {
  napi_env env = func->env;
  std::lock_guard<std::mutex> lock(env->mutex);
  // Only the last release goes on to queue the finalizer: with 2 threads the first release leaves
  // 1 and returns, and the second reaches 0. Abort queues it whatever the count. The queue runs in
  // order, so calls queued earlier still run before the finalizer.
  if (--func->threads > 0 && mode != napi_tsfn_abort) return napi_ok;
  env->queue.push_back([func] {
    // Called without the mutex, because a finalizer may itself use functions that take it, and
    // std::mutex cannot be locked twice by one thread. The lock is taken only afterwards, for the
    // counter.
    if (func->finalize != nullptr) func->finalize(func->env, func->finalizeData, func->context);
    std::lock_guard<std::mutex> inner(func->env->mutex);
    --func->env->liveFunctions;
  });
  env->wake.notify_all();
  return napi_ok;
}

NAPI_EXTERN napi_status NAPI_CDECL napi_ref_threadsafe_function(node_api_basic_env env,
                                                                napi_threadsafe_function func) {
  func->referenced = true;
  return Status(env, napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_unref_threadsafe_function(node_api_basic_env env,
                                                                  napi_threadsafe_function func) {
  func->referenced = false;
  return Status(env, napi_ok);
}

}  // extern "C"

namespace {

// Writes a value roughly as JavaScript source, for example {a:[1,"x"],f:[function add]}. Text goes
// in quotes without escaping. Simple values return before the depth test, so the limit affects
// only objects and arrays.
std::string Show(Value* v, int depth = 0) {
  switch (v->type) {
    case napi_undefined:
      return "undefined";
    case napi_null:
      return "null";
    case napi_boolean:
      return v->boolean ? "true" : "false";
    case napi_number: {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%.17g", v->number);
      return buffer;
    }
    case napi_string:
      return "\"" + v->text + "\"";
    case napi_function:
      return "[function " + v->name + "]";
    default:
      break;
  }
  // Ends the recursion when an object contains itself: with a property a that points back to its
  // owner, the output is {a:{a:{a:{a:...}}}}.
  if (depth > 3) return "...";
  std::string out;
  if (v->isArray) {
    for (Value* e : v->elements) out += (out.empty() ? "" : ",") + Show(e, depth + 1);
    return "[" + out + "]";
  }
  for (auto& p : v->properties)
    out += (out.empty() ? "" : ",") + p.first + ":" + Show(p.second, depth + 1);
  return "{" + out + "}";
}

// The callback behind the "function" argument. It has the signature of a module's callback, so
// napi_call_function runs it like any other, but it reads the arguments directly from the host's
// own struct.
napi_value PrintArguments(napi_env, napi_callback_info info) {
  std::string out;
  for (Value* a : info->args) out += (out.empty() ? "" : ",") + Show(a);
  std::printf("callback(%s)\n", out.c_str());
  return Out(&gUndefined);
}

// Tries the fixed words first, then quoted text, then a number; whatever is left becomes a string.
// Quotes force text: 5 is a number, "5" is a string, and "true" in quotes is not the boolean.
Value* ParseArgument(const std::string& text) {
  if (text == "undefined") return &gUndefined;
  if (text == "null") return &gNull;
  if (text == "true") return &gTrue;
  if (text == "false") return &gFalse;
  if (text == "function") {
    Value* f = NewValue(napi_function);
    f->callback = PrintArguments;
    f->name = "callback";
    return f;
  }
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    return MakeString(text.substr(1, text.size() - 2));
  char* end = nullptr;
  double number = std::strtod(text.c_str(), &end);
  // The whole text must be used up, so 12abc stays a string. The empty test is needed because
  // strtod stops at once on empty text, right at its NUL, which would otherwise pass as the number
  // 0.
  if (end != nullptr && *end == '\0' && !text.empty()) {
    Value* n = NewValue(napi_number);
    n->number = number;
    return n;
  }
  return MakeString(text);
}

// Runs what other threads queued, until the queue has been empty for the
// given time.
void Drain(napi_env env, DWORD quietMs) {
  // Each job restarts the quiet period, so the total wait can be much longer than quietMs.
  for (;;) {
    // Declared outside the locked block so that the job outlives the lock and runs without it.
    // Jobs may queue further calls or release functions, which take the same mutex.
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(env->mutex);
      // The condition is tested before sleeping, so work queued before this point runs without
      // delay, and a wakeup with an empty queue goes back to waiting.
      if (!env->wake.wait_for(lock, std::chrono::milliseconds(quietMs),
                              [env] { return !env->queue.empty(); }))
        return;
      job = std::move(env->queue.front());
      env->queue.pop_front();
    }
    job();
  }
}

}  // namespace

// Prepares the shared values, loads and registers the module, runs the calls in the order given
// and then tears down. A call that throws or names no function is printed but does not change the
// exit code.
int main(int argc, char** argv) {
  gUndefined.type = napi_undefined;
  gNull.type = napi_null;
  gTrue.type = gFalse.type = napi_boolean;
  gTrue.boolean = true;
  // Without buffering, what was printed so far is not lost if the module crashes or ends the
  // process.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc < 2) {
    std::fprintf(stderr, "usage: napi_host MODULE [CALL...]\n");
    return 2;
  }
  HMODULE module = LoadLibraryA(argv[1]);
  if (module == nullptr) {
    std::printf("load failed: error %lu\n", GetLastError());
    return 3;
  }
  // A successful load is not enough: the module's initializers must also have called
  // napi_module_register, and the descriptor must hold a function to run.
  if (gModule == nullptr || gModule->nm_register_func == nullptr) {
    std::printf("load failed: the module did not self-register\n");
    return 3;
  }
  napi_env env = new napi_env__;
  Value* exports = NewValue(napi_object);
  napi_value registered = gModule->nm_register_func(env, Out(exports));
  if (env->exception != nullptr) {
    std::printf("registration threw %s\n", Show(env->exception).c_str());
    return 3;
  }
  // A module may fill the object it was given or return one of its own. A null result means the
  // first.
  Value* table = registered != nullptr ? In(registered) : exports;
  std::string names;
  for (auto& p : table->properties) names += (names.empty() ? "" : ",") + p.first;
  std::printf("module %s exports: %s\n", gModule->nm_modname, names.c_str());

  for (int i = 2; i < argc; ++i) {
    // NAME:ARG:ARG, where a colon inside "..." belongs to the text.
    std::vector<std::string> parts(1);
    // The quotes toggle this flag but stay in the part, because ParseArgument needs them to
    // recognise text. join:"a:b":2 splits into join, "a:b" with its quotes, and 2.
    bool quoted = false;
    for (char c : std::string(argv[i])) {
      if (c == '"') quoted = !quoted;
      if (c == ':' && !quoted)
        parts.emplace_back();
      else
        parts.back() += c;
    }
    const std::string& name = parts[0];
    napi_callback_info__ info{&gUndefined, {}, nullptr};
    for (size_t a = 1; a < parts.size(); ++a) info.args.push_back(ParseArgument(parts[a]));
    // A missing export comes back as gUndefined, so the one type test below covers both an unknown
    // name and an export that is not a function.
    Value* function = Get(table, name);
    if (function->type != napi_function) {
      std::printf("%s is not a function\n", name.c_str());
      continue;
    }
    info.data = function->data;
    napi_value result = function->callback(env, &info);
    if (env->exception != nullptr) {
      Value* e = env->exception;
      // Cleared before the next call, or napi_call_function would refuse with
      // napi_pending_exception from then on.
      env->exception = nullptr;
      std::printf("%s threw %s: %s\n", name.c_str(), Get(e, "name")->text.c_str(),
                  Get(e, "message")->text.c_str());
    } else {
      std::printf("%s -> %s\n", name.c_str(),
                  Show(result != nullptr ? In(result) : &gUndefined).c_str());
    }
    // Waits until no work has arrived for 200 ms, so that what a call finishes on other threads in
    // that time is printed before the next call starts.
    Drain(env, 200);
  }
  // The environment's teardown, as Node.js runs it: cleanup hooks last in,
  // first out, then whatever they queued.
  for (auto it = env->cleanupHooks.rbegin(); it != env->cleanupHooks.rend(); ++it)
    it->first(it->second);
  Drain(env, 200);
  // Printed only once teardown has returned, so output without this line shows that the process
  // ended early.
  std::printf("done\n");
  return 0;
}
