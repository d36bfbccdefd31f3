// The native side of the promise forms: a call's work runs on a thread of a
// CallPool and its answer goes back to the environment that made it, its
// Caller. Knows nothing of JavaScript (src/interface/apps/ settles the
// promises).
#pragma once

#include <memory>
#include <string>

namespace promises {

class Caller;

// One call's native work, with its arguments and, once run, its answer.
class Call {
 public:
  virtual ~Call() = default;
  // On a pool thread, at most once. Never throws: a failure is part of the
  // answer. Never makes a Node-API call.
  virtual void Run() = 0;
  // On a pool thread, instead of Run: takes the answer of ran, a call of the
  // same kind and share key that has just run. Never throws.
  virtual void Adopt(Call& ran) {
    (void)ran;
    Run();
  }

  // Calls with the same non-empty key do the same work and give the same
  // answer, and are all of one class: those queued when one of them starts
  // take its answer instead of running again.
  std::string shareKey;
  // Calls with the same non-empty batch key do work that one context can
  // serve (the lookups, one index of the registry): those queued when one
  // of them starts run one after another on its thread, with one Batch
  // (CallPool.h) theirs while each runs.
  std::string batchKey;

 private:
  friend class Caller;
  friend class CallPool;
  std::shared_ptr<Caller> caller;  // set by Caller::Submit
};

}  // namespace promises
