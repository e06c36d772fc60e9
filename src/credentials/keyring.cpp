#include "credentials/keyring.h"

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/stat.h>

#include "credentials/secret_api.h"
#include "support/duration.h"

namespace tolvy::credentials {

namespace {

constexpr const char* kLoginCollection = "/org/freedesktop/secrets/collection/login";
constexpr const char* kDefaultCollection = "/org/freedesktop/secrets/aliases/default";
constexpr const char* kContentType = "text/plain; charset=utf8";
// How long a cancelled call may take to wind down before it is left behind.
constexpr std::chrono::milliseconds kCancelGrace{500};

// Without SECRET_SCHEMA_DONT_MATCH_NAME libsecret would search for an
// xdg:schema attribute too, and items that other programs wrote under the
// same two attributes would not be found.
const SecretSchema kSchema = {
    "org.freedesktop.Secret.Generic",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

// The loaded tables. Everything below runs only after Get or Set has loaded
// them successfully.
const secretAPI& Lib() { return *loadSecretAPI(); }

struct gObjectUnref {
  void operator()(gpointer p) const { Lib().gobject.g_object_unref(p); }
};
template <class T>
using gRef = std::unique_ptr<T, gObjectUnref>;

struct gErrorFree {
  void operator()(GError* e) const { Lib().glib.g_error_free(e); }
};
using gErrorPtr = std::unique_ptr<GError, gErrorFree>;

struct hashUnref {
  void operator()(GHashTable* t) const { Lib().glib.g_hash_table_unref(t); }
};
struct valueUnref {
  void operator()(SecretValue* v) const { Lib().secret.secret_value_unref(v); }
};
struct objectListFree {
  void operator()(GList* l) const { Lib().glib.g_list_free_full(l, Lib().gobject.g_object_unref); }
};
using gObjectList = std::unique_ptr<GList, objectListFree>;

Error fromGError(GError* raw, std::string_view what) {
  gErrorPtr e(raw);
  if (!e) return Error::Plain(std::string(what));
  return Error::Plain(e->message);
}

// One conversation with the Secret Service. GLib shares one session-bus
// connection per process and by default ends the process when that bus goes
// away; we turn that off and hold the connection for the whole conversation,
// so libsecret uses this very connection rather than a fresh one.
class Session {
 public:
  static Expected<Session> open(GCancellable* cancellable) {
    const secretAPI& lib = Lib();
    GError* raw = nullptr;
    gRef<GDBusConnection> bus(lib.gio.g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &raw));
    if (!bus) return Fail(fromGError(raw, "cannot connect to the session bus"));
    lib.gio.g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    auto flags = static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS);
    gRef<SecretService> service(
        lib.secret.secret_service_open_sync(lib.secret.secret_service_get_type(), nullptr, flags, cancellable, &raw));
    if (!service) return Fail(fromGError(raw, "cannot open the Secret Service"));
    return Session(std::move(bus), std::move(service), cancellable);
  }

  // The login collection when the service lists it, else the default one
  // (null when the service has no default either).
  Expected<std::pair<gRef<SecretCollection>, const char*>> collection() {
    const secretAPI& lib = Lib();
    gObjectList all(lib.secret.secret_service_get_collections(service_.get()));
    for (GList* l = all.get(); l != nullptr; l = l->next) {
      auto* c = static_cast<SecretCollection*>(l->data);
      // A SecretCollection is a GDBusProxy (its first member); G_DBUS_PROXY
      // would only add a run-time type check through GObject.
      const gchar* path = lib.gio.g_dbus_proxy_get_object_path(reinterpret_cast<GDBusProxy*>(c));
      if (lib.glib.g_strcmp0(path, kLoginCollection) == 0) {
        // Parenthesised: gobject.h also defines g_object_ref as a macro.
        return std::pair{gRef<SecretCollection>(static_cast<SecretCollection*>((lib.gobject.g_object_ref)(c))),
                         kLoginCollection};
      }
    }
    GError* raw = nullptr;
    gRef<SecretCollection> c(lib.secret.secret_collection_for_alias_sync(service_.get(), "default",
                                                                         SECRET_COLLECTION_NONE, cancellable_, &raw));
    if (raw != nullptr) return Fail(fromGError(raw, ""));
    return std::pair{std::move(c), kDefaultCollection};
  }

  // Unlocks a locked collection; the desktop may ask the user first.
  Error unlock(SecretCollection* collection) {
    const secretAPI& lib = Lib();
    if (collection == nullptr || !lib.secret.secret_collection_get_locked(collection)) return {};
    GList one = {collection, nullptr, nullptr};
    GList* unlocked = nullptr;
    GError* raw = nullptr;
    int count = lib.secret.secret_service_unlock_sync(service_.get(), &one, cancellable_, &unlocked, &raw);
    lib.glib.g_list_free_full(unlocked, lib.gobject.g_object_unref);
    if (raw != nullptr) return fromGError(raw, "");
    if (count == 0) return Error::Plain("the keyring was not unlocked");
    return {};
  }

  SecretService* service() const { return service_.get(); }

 private:
  Session(gRef<GDBusConnection> bus, gRef<SecretService> service, GCancellable* cancellable)
      : bus_(std::move(bus)), service_(std::move(service)), cancellable_(cancellable) {}

  gRef<GDBusConnection> bus_;
  gRef<SecretService> service_;
  GCancellable* cancellable_;
};

std::unique_ptr<GHashTable, hashUnref> Attributes(const std::string& service, const std::string& username) {
  return std::unique_ptr<GHashTable, hashUnref>(
      Lib().secret.secret_attributes_build(&kSchema, "username", username.c_str(), "service", service.c_str(), nullptr));
}

Expected<std::string> lookupItem(GCancellable* cancellable, const std::string& service, const std::string& username) {
  Expected<Session> session = Session::open(cancellable);
  if (!session) return Fail(session.error());
  auto chosen = session->collection();
  if (!chosen) return Fail(chosen.error());
  SecretCollection* collection = chosen->first.get();
  if (collection == nullptr) return Fail(ErrNotFound);
  if (Error err = session->unlock(collection)) return Fail(err);

  auto attributes = Attributes(service, username);
  auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
  GError* raw = nullptr;
  gObjectList items(
      Lib().secret.secret_collection_search_sync(collection, &kSchema, attributes.get(), flags, cancellable, &raw));
  if (raw != nullptr) return Fail(fromGError(raw, ""));
  if (!items) return Fail(ErrNotFound);
  auto* item = static_cast<SecretItem*>(items->data);
  std::unique_ptr<SecretValue, valueUnref> value(Lib().secret.secret_item_get_secret(item));
  if (!value) return Fail(ErrNotFound);  // still locked: the unlock was refused
  gsize length = 0;
  const gchar* bytes = Lib().secret.secret_value_get(value.get(), &length);
  return std::string(bytes != nullptr ? bytes : "", length);
}

Expected<std::string> storeItem(GCancellable* cancellable, const std::string& service, const std::string& username,
                                const std::string& token) {
  Expected<Session> session = Session::open(cancellable);
  if (!session) return Fail(session.error());
  auto chosen = session->collection();
  if (!chosen) return Fail(chosen.error());
  if (Error err = session->unlock(chosen->first.get())) return Fail(err);

  auto attributes = Attributes(service, username);
  std::unique_ptr<SecretValue, valueUnref> value(
      Lib().secret.secret_value_new(token.data(), static_cast<gssize>(token.size()), kContentType));
  const std::string label = fmt::format("Password for '{}' on '{}'", username, service);
  GError* raw = nullptr;
  // No schema here: given one, libsecret sends its name as a third attribute
  // (xdg:schema) whatever the schema's flags say. Replaces an item with the
  // same attributes.
  if (!Lib().secret.secret_service_store_sync(session->service(), nullptr, attributes.get(), chosen->second, label.c_str(),
                                              value.get(), cancellable, &raw)) {
    return Fail(fromGError(raw, "the keyring refused the item"));
  }
  return std::string();
}

// Runs `op` on a thread of its own and waits at most `timeout` for it. A bus
// that accepts a connection and then never answers would otherwise hang a
// call for good: at the time-out the call is cancelled, and if it still has
// not ended shortly after, it is left to finish on its own, holding nothing
// of the caller's.
template <class Op>
Expected<std::string> runBounded(std::chrono::milliseconds timeout, Op op) {
  struct Call {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    Expected<std::string> result;
    GCancellable* cancellable = Lib().gio.g_cancellable_new();
    ~Call() { Lib().gobject.g_object_unref(cancellable); }
  };
  auto call = std::make_shared<Call>();
  try {
    std::thread([call, op = std::move(op)]() mutable {
      Expected<std::string> r = op(call->cancellable);
      std::lock_guard lock(call->mu);
      call->result = std::move(r);
      call->done = true;
      call->cv.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return Fail(Errorf("cannot start the keyring call: {}", e.what()));
  }

  std::unique_lock lock(call->mu);
  if (call->cv.wait_for(lock, timeout, [&] { return call->done; })) return std::move(call->result);
  lock.unlock();
  Lib().gio.g_cancellable_cancel(call->cancellable);
  lock.lock();
  // A call that succeeded at the last moment did its work: say so.
  if (call->cv.wait_for(lock, kCancelGrace, [&] { return call->done; }) && call->result) {
    return std::move(call->result);
  }
  return Fail(Errorf("the Secret Service did not answer within {}", support::FormatDuration(timeout)));
}

}  // namespace

bool sessionBusPresent() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  struct stat st;
  return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0;
}

Expected<std::string> KeyringBackend::Get(std::string_view server, std::string_view account) {
  if (!sessionBusPresent()) return Fail(ErrNotFound);
  // Libraries that will not load are a keyring that is not there.
  if (!loadSecretAPI()) return Fail(ErrNotFound);
  Expected<std::string> token =
      runBounded(timeout_, [service = service_, username = key(server, account)](GCancellable* c) {
        return lookupItem(c, service, username);
      });
  // Whatever went wrong, the keyring simply has no token for us.
  if (!token) return Fail(ErrNotFound);
  return token;
}

Error KeyringBackend::Set(std::string_view server, std::string_view account, std::string_view token) {
  if (!sessionBusPresent()) return Error::Plain("no D-Bus session bus");
  if (const Expected<secretAPI>& api = loadSecretAPI(); !api) return api.error();
  Expected<std::string> done = runBounded(
      timeout_, [service = service_, username = key(server, account), secret = std::string(token)](GCancellable* c) {
        return storeItem(c, service, username, secret);
      });
  if (!done) return done.error();
  return {};
}

}  // namespace tolvy::credentials
