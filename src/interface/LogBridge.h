// How the records of the companion module's promise threads reach the "Hello"
// module's Logger, so that they go wherever the synchronous forms' records go
// (initLogger's destination, tagged and queued as any other thread's). Each
// module links its own copy of the Logger; "Hello" hands out a bridge to its
// own, a tagged external that the package passes to the companion.
#pragma once

#include <napi.h>

#include <cstdint>

// "Hello": the bridge to its Logger, as a JavaScript value.
Napi::Value LogBridgeValue(Napi::Env env);

// The companion: takes the bridge; false when value is not one.
bool AttachLogBridge(Napi::Env env, Napi::Value value);
// The companion: a Logger::Forward that hands a record to the attached
// bridge, or drops it while none is attached.
void ForwardToLogBridge(int32_t level, const char* file, const char* text);
