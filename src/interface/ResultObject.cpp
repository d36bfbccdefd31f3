/*
 * Turns an outcome into the object JavaScript receives, leaving a property out altogether when its
 * optional is unset; a registry lookup is first made into an outcome so both take the same path.
 */
#include "ResultObject.h"

#include <utility>

Napi::Value ResultObject(Napi::Env env, const Outcome& outcome) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("Result", outcome.result);
  if (outcome.errMsg) object.Set("ErrMsg", *outcome.errMsg);
  if (outcome.displayName) object.Set("DisplayName", *outcome.displayName);
  if (outcome.facts) {
    const AppRecord& facts = *outcome.facts;
    object.Set("DisplayVersion", RecordValue(facts, "DisplayVersion"));
    object.Set("AppExecutePath", RecordValue(facts, "DisplayIcon"));
    object.Set("AppUninstallPath", RecordValue(facts, "UninstallString"));
  }
  return object;
}

Napi::Value LookupResultObject(Napi::Env env, AppRecord record) {
  Outcome outcome;
  if (record.empty()) {
    outcome.result = "Fail";
  } else {
    outcome.result = "Success";
    // Read before the move on the next line, which may leave record without its values.
    outcome.displayName = RecordValue(record, "DisplayName");
    outcome.facts = std::move(record);
  }
  return ResultObject(env, outcome);
}
