// initLogger's destination: the JavaScript log callback that every record
// becomes one call of.
#pragma once

#include <napi.h>

// Makes callback, in env, the destination of every record from now on: a
// record written on env's JavaScript thread is delivered directly, one from
// any other thread (another environment's included) is queued to it through a
// thread-safe function. The destination that it replaces delivers what was
// already queued to it and is then released; once env is gone records have
// no destination. Runs on env's JavaScript thread; throws Napi::Error when the
// host refuses the callback, and leaves the destination as it was.
void InitLogDestination(Napi::Env env, Napi::Value callback);
