// watchApps's native side in the "HelloApps" module: `subscribe(callback,
// persistent, entries)` gives a number, `unsubscribe(number)` ends it. A
// subscription's callback gets ("snapshot", -1, [list, list, list], errors)
// once, then ("delta", location, delta) for each change of a location's list
// and ("error", location, { code, message }); lists and deltas are the texts
// the watch thread makes (ListDelta.h). With entries, the snapshot's lists
// are arrays of entries (../entries/AppEntryValue.h) and each change is
// ("entries", location, [{ at, removed, inserted: [entry, ...] }, ...])
// instead.
//
// All subscriptions share the process's one watch (InventoryWatch). Each
// environment that subscribes gets one thread-safe function for all its
// subscriptions, so that what the watch thread posts reaches each of them in
// order, once; a subscription takes the changes posted after its snapshot.
// An environment's teardown cuts its thread-safe function off the watch
// before the host finalizes it.
#include "WatchBinding.h"

#include <array>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../../../workers/UncaughtError.h"
#include "../../../workers/apps/watch/InventoryWatch.h"
#include "../entries/AppEntryValue.h"

namespace {

using inventory::EntryDelta;
using inventory::EntryList;
using inventory::ListText;
using inventory::LocationError;

struct Message {
  enum class Kind { Snapshot, Delta, EntriesDelta, Error } kind;
  int location = -1;
  std::array<ListText, 3> lists;      // Snapshot
  std::array<EntryList, 3> entries;   // Snapshot, when anyone wants entries
  ListText delta;                     // Delta
  EntryDelta entriesDelta;            // EntriesDelta
  std::vector<LocationError> errors;  // Snapshot: the locations in error; Error: one
};

struct Subscription {
  Napi::FunctionReference callback;
  bool persistent = false;
  bool entries = false;
  bool hasSnapshot = false;
};

// One environment's share of the watch.
struct Link {
  napi_env env = nullptr;
  napi_threadsafe_function tsfn = nullptr;
  // On the environment's JavaScript thread only:
  std::map<uint32_t, Subscription> subscriptions;
  uint32_t lastId = 0;
  size_t persistentCount = 0;
  bool referenced = true;
  // Guarded by the hub's lock:
  bool alive = true;    // until its environment's teardown
  bool active = false;  // it has subscriptions
  bool wantsSnapshot = false;
  size_t entriesCount = 0;  // subscriptions of entries
  int posting = 0;          // watch-thread calls of tsfn in progress
};

class Hub : public inventory::Sink {
 public:
  static Hub& Instance() {
    static Hub* const hub = new Hub();
    return *hub;
  }

  Link* LinkOf(napi_env env);
  uint32_t Subscribe(napi_env env, napi_value callback, bool persistent, bool entries);
  void Unsubscribe(napi_env env, uint32_t id);

  bool Listening() override {
    std::lock_guard<std::mutex> lock(mutex);
    return activeLinks > 0;
  }
  bool WantsEntries() override {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& entry : links)
      if (entry.second->alive && entry.second->active && entry.second->entriesCount > 0)
        return true;
    return false;
  }
  void SendSnapshots(const std::function<std::array<ListText, 3>()>& lists,
                     const std::array<EntryList, 3>& entries,
                     const std::vector<LocationError>& errors) override;
  void Change(int location, const ListText& delta) override;
  void EntriesChange(int location, const EntryDelta& delta) override;
  void Error(const LocationError& error) override;

 private:
  static void CallJs(napi_env env, napi_value, void* context, void* data);
  static void Finalize(napi_env env, void* data, void* hint);
  static void Teardown(void* data);
  void Cut(Link* link);
  void SetActive(Link* link, bool active);
  void UpdateReference(Link* link);
  // Posts a message made by make() to each link that pick() selects (both
  // under the lock), outside the lock.
  template <typename Pick, typename Make>
  void Post(Pick pick, Make make);

  std::mutex mutex;
  std::condition_variable posted;
  std::map<napi_env, Link*> links;  // alive ones
  size_t activeLinks = 0;
};

Link* Hub::LinkOf(napi_env env) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = links.find(env);
    if (found != links.end()) return found->second;
  }
  auto link = std::make_unique<Link>();
  link->env = env;
  napi_value name = Napi::String::New(env, "HelloWatch");
  // No JavaScript function of its own: CallJs calls each subscription's.
  if (napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, link.get(), &Finalize,
                                      link.get(), &CallJs, &link->tsfn) != napi_ok)
    throw Napi::Error::New(env);
  // Added after the function, so that it runs before the host's own
  // teardown of the function.
  if (napi_add_env_cleanup_hook(env, &Teardown, link.get()) != napi_ok) {
    napi_release_threadsafe_function(link->tsfn, napi_tsfn_abort);
    link.release();  // the finalizer frees it
    throw Napi::Error::New(env);
  }
  std::lock_guard<std::mutex> lock(mutex);
  links[env] = link.get();
  return link.release();
}

uint32_t Hub::Subscribe(napi_env env, napi_value callback, bool persistent, bool entries) {
  Link* link = LinkOf(env);
  if (!inventory::InventoryWatch::Instance().Start(this))
    throw Napi::Error::New(env, "watchApps: cannot start the watch thread");
  const uint32_t id = ++link->lastId;
  Subscription& subscription = link->subscriptions[id];
  subscription.callback = Napi::Persistent(Napi::Function(env, callback));
  subscription.persistent = persistent;
  subscription.entries = entries;
  if (persistent) ++link->persistentCount;
  UpdateReference(link);
  {
    std::lock_guard<std::mutex> lock(mutex);
    link->wantsSnapshot = true;
    if (entries) ++link->entriesCount;
  }
  SetActive(link, true);
  inventory::InventoryWatch::Instance().Wake();
  return id;
}

void Hub::Unsubscribe(napi_env env, uint32_t id) {
  Link* link = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = links.find(env);
    if (found == links.end()) return;
    link = found->second;
  }
  auto found = link->subscriptions.find(id);
  if (found == link->subscriptions.end()) return;
  if (found->second.persistent) --link->persistentCount;
  if (found->second.entries) {
    std::lock_guard<std::mutex> lock(mutex);
    --link->entriesCount;
  }
  link->subscriptions.erase(found);
  UpdateReference(link);
  if (link->subscriptions.empty()) {
    SetActive(link, false);
    // Nobody listening: the thread gives up its watch.
    inventory::InventoryWatch::Instance().Wake();
  }
}

void Hub::SetActive(Link* link, bool active) {
  std::lock_guard<std::mutex> lock(mutex);
  if (link->active == active || !link->alive) return;
  link->active = active;
  if (active)
    ++activeLinks;
  else
    --activeLinks;
}

// A persistent subscription keeps the event loop alive, as pending I/O does.
void Hub::UpdateReference(Link* link) {
  const bool wanted = link->persistentCount > 0;
  if (wanted == link->referenced) return;
  napi_status status = wanted ? napi_ref_threadsafe_function(link->env, link->tsfn)
                              : napi_unref_threadsafe_function(link->env, link->tsfn);
  if (status == napi_ok) link->referenced = wanted;
}

template <typename Pick, typename Make>
void Hub::Post(Pick pick, Make make) {
  std::vector<std::pair<Link*, std::unique_ptr<Message>>> targets;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& entry : links) {
      Link* link = entry.second;
      if (!link->alive || !link->active || !pick(*link)) continue;
      ++link->posting;
      targets.emplace_back(link, make());
    }
  }
  for (auto& target : targets) {
    // The queue has no limit: the call never waits.
    if (napi_call_threadsafe_function(target.first->tsfn, target.second.get(),
                                      napi_tsfn_nonblocking) == napi_ok)
      target.second.release();
  }
  std::lock_guard<std::mutex> lock(mutex);
  for (auto& target : targets) --target.first->posting;
  posted.notify_all();
}

void Hub::SendSnapshots(const std::function<std::array<ListText, 3>()>& lists,
                        const std::array<EntryList, 3>& entries,
                        const std::vector<LocationError>& errors) {
  const bool haveEntries = entries[0] != nullptr;
  // A link that wants entries before the thread reads them is answered in
  // the next round (its request wakes the thread).
  auto answerable = [&](const Link& link) {
    return link.alive && link.active && link.wantsSnapshot &&
           (haveEntries || link.entriesCount == 0);
  };
  {
    // The lists are made outside the lock, and only when somebody waits for
    // them; one who asks meanwhile is answered in the next round (the
    // request wakes the thread).
    std::lock_guard<std::mutex> lock(mutex);
    bool wanted = false;
    for (auto& entry : links) wanted = wanted || answerable(*entry.second);
    if (!wanted) return;
  }
  const std::array<ListText, 3> current = lists();
  Post(
      [&](Link& link) {
        if (!answerable(link)) return false;
        link.wantsSnapshot = false;
        return true;
      },
      [&] {
        auto message = std::make_unique<Message>();
        message->kind = Message::Kind::Snapshot;
        message->lists = current;
        message->entries = entries;
        message->errors = errors;
        return message;
      });
}

void Hub::Change(int location, const ListText& delta) {
  Post([](Link&) { return true; },
       [&] {
         auto message = std::make_unique<Message>();
         message->kind = Message::Kind::Delta;
         message->location = location;
         message->delta = delta;
         return message;
       });
}

void Hub::EntriesChange(int location, const EntryDelta& delta) {
  Post([](Link& link) { return link.entriesCount > 0; },
       [&] {
         auto message = std::make_unique<Message>();
         message->kind = Message::Kind::EntriesDelta;
         message->location = location;
         message->entriesDelta = delta;
         return message;
       });
}

void Hub::Error(const LocationError& error) {
  Post([](Link&) { return true; },
       [&] {
         auto message = std::make_unique<Message>();
         message->kind = Message::Kind::Error;
         message->location = error.location;
         message->errors = {error};
         return message;
       });
}

napi_value ErrorObject(napi_env env, const LocationError& error) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("location", Napi::Number::New(env, error.location));
  object.Set("code", Napi::Number::New(env, static_cast<int32_t>(error.code)));
  object.Set("message", error.message);
  return object;
}

// On the environment's JavaScript thread; at its teardown the host drains
// the queue without an environment.
void Hub::CallJs(napi_env env, napi_value, void* context, void* data) {
  std::unique_ptr<Message> message(static_cast<Message*>(data));
  if (env == nullptr || message == nullptr) return;
  Link* link = static_cast<Link*>(context);
  try {
    Napi::Env napiEnv(env);
    std::vector<uint32_t> ids;
    for (const auto& entry : link->subscriptions) ids.push_back(entry.first);
    napi_value location = Napi::Number::New(env, message->location);
    napi_value undefined = napiEnv.Undefined();
    // Each payload is made once, for the first subscription that takes it.
    napi_value lists = nullptr;
    napi_value entries = nullptr;
    napi_value errors = nullptr;
    napi_value other = nullptr;
    const AppEntryBuilder* builder = nullptr;
    std::unique_ptr<AppEntryBuilder> ownBuilder;
    auto build = [&]() -> const AppEntryBuilder& {
      if (builder == nullptr) {
        ownBuilder = std::make_unique<AppEntryBuilder>(napiEnv);
        builder = ownBuilder.get();
      }
      return *builder;
    };
    const bool snapshot = message->kind == Message::Kind::Snapshot;
    const bool haveEntries = message->entries[0] != nullptr;
    for (uint32_t id : ids) {
      // A callback may end subscriptions, its own or others'.
      auto found = link->subscriptions.find(id);
      if (found == link->subscriptions.end()) continue;
      Subscription& subscription = found->second;
      // A snapshot for those still without one; changes for the others.
      if (snapshot == subscription.hasSnapshot) continue;
      napi_value kind;
      napi_value payload;
      napi_value extra = undefined;
      switch (message->kind) {
        case Message::Kind::Snapshot: {
          if (subscription.entries && !haveEntries) continue;  // the next one has them
          if (errors == nullptr) {
            Napi::Array array = Napi::Array::New(env, message->errors.size());
            for (uint32_t i = 0; i < message->errors.size(); ++i)
              array.Set(i, ErrorObject(env, message->errors[i]));
            errors = array;
          }
          napi_value& made = subscription.entries ? entries : lists;
          if (made == nullptr) {
            Napi::Array array = Napi::Array::New(env, 3);
            for (uint32_t i = 0; i < 3; ++i) {
              if (subscription.entries)
                array.Set(i, build().List(*message->entries[i]));
              else
                array.Set(i, *message->lists[i]);
            }
            made = array;
          }
          kind = Napi::String::New(env, "snapshot");
          payload = made;
          extra = errors;
          break;
        }
        case Message::Kind::Delta:
          if (subscription.entries) continue;
          kind = Napi::String::New(env, "delta");
          if (other == nullptr) other = Napi::String::New(env, *message->delta);
          payload = other;
          break;
        case Message::Kind::EntriesDelta: {
          if (!subscription.entries) continue;
          kind = Napi::String::New(env, "entries");
          if (other == nullptr) {
            const inventory::EntryChange& change = *message->entriesDelta;
            Napi::Array hunks = Napi::Array::New(env, change.hunks.size());
            size_t next = 0;
            for (uint32_t h = 0; h < change.hunks.size(); ++h) {
              const inventory::Hunk& hunk = change.hunks[h];
              Napi::Object object = Napi::Object::New(env);
              object.Set("at", Napi::Number::New(env, static_cast<double>(hunk.at)));
              object.Set("removed", Napi::Number::New(env, static_cast<double>(hunk.removed)));
              Napi::Array inserted = Napi::Array::New(env, hunk.inserted);
              for (uint32_t k = 0; k < hunk.inserted; ++k)
                inserted.Set(k, build().Entry(change.inserted[next++]));
              object.Set("inserted", inserted);
              hunks.Set(h, object);
            }
            other = hunks;
          }
          payload = other;
          break;
        }
        case Message::Kind::Error:
        default:
          kind = Napi::String::New(env, "error");
          if (other == nullptr) other = ErrorObject(env, message->errors[0]);
          payload = other;
          break;
      }
      subscription.hasSnapshot = true;
      Napi::Function callback = subscription.callback.Value();
      try {
        callback.Call(undefined, {kind, location, payload, extra});
      } catch (const Napi::Error& error) {
        // As an exception thrown from any callback of the event loop.
        ReportUncaught(env, error);
      }
    }
  } catch (const Napi::Error& error) {
    ReportUncaught(env, error);
  }
}

// The environment is going: nothing is posted to it any more, and a post in
// progress ends (it never waits) before the host finalizes the function.
void Hub::Teardown(void* data) { Instance().Cut(static_cast<Link*>(data)); }

void Hub::Cut(Link* link) {
  bool nobody;
  {
    std::unique_lock<std::mutex> lock(mutex);
    if (!link->alive) return;
    link->alive = false;
    if (link->active) --activeLinks;
    link->active = false;
    links.erase(link->env);
    posted.wait(lock, [&] { return link->posting == 0; });
    nobody = activeLinks == 0;
  }
  if (nobody) inventory::InventoryWatch::Instance().Wake();
}

void Hub::Finalize(napi_env, void* data, void*) {
  auto* link = static_cast<Link*>(data);
  Instance().Cut(link);
  // Its references belong to the environment, which is going.
  for (auto& entry : link->subscriptions) entry.second.callback.SuppressDestruct();
  delete link;
}

Napi::Value SubscribeEntry(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!info[0].IsFunction()) throw Napi::TypeError::New(env, "subscribe: a function was expected");
  const bool persistent = info[1].ToBoolean().Value();
  const bool entries = info[2].ToBoolean().Value();
  return Napi::Number::New(env, Hub::Instance().Subscribe(env, info[0], persistent, entries));
}

Napi::Value UnsubscribeEntry(const Napi::CallbackInfo& info) {
  Hub::Instance().Unsubscribe(info.Env(), info[0].ToNumber().Uint32Value());
  return info.Env().Undefined();
}

}  // namespace

void AddWatchExports(Napi::Env env, Napi::Object exports) {
  exports.Set("subscribe", Napi::Function::New(env, SubscribeEntry, "subscribe"));
  exports.Set("unsubscribe", Napi::Function::New(env, UnsubscribeEntry, "unsubscribe"));
}
