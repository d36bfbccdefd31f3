// The result object of an outcome, as install and uninstall callbacks and
// getMultiAppInfo give it to JavaScript.
#pragma once

#include <napi.h>

#include "../workers/Request.h"

// "Result", then "ErrMsg", "DisplayName" and the application's facts
// ("DisplayVersion", "AppExecutePath", "AppUninstallPath") where the outcome
// has them, in that order; every value a string, "" for a fact the record
// lacks.
Napi::Value ResultObject(Napi::Env env, const Outcome& outcome);

// getMultiAppInfo's answer for one name: "Fail" for an empty record, else
// "Success" with the record's name and facts.
Napi::Value LookupResultObject(Napi::Env env, AppRecord record);
