// The promise forms' native side in the companion module: each call reads its
// arguments as the synchronous form does, on the calling thread, runs the same
// native work on a thread of the module's pools (src/workers/apps/promises/)
// and settles its promise on the calling environment's thread with the
// synchronous form's builder.
#pragma once

#include <napi.h>

// exports.promiseForms: the calls by their names; exports.attachLogBridge
// (the "Hello" module's bridge, LogBridge.h); exports.promiseThreads(): the
// pools' threads {queries, starts, mostQueries, mostStarts}.
void AddPromiseForms(Napi::Env env, Napi::Object exports);
