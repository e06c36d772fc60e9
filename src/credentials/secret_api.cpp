#include "credentials/secret_api.h"

#include "support/dynlib.h"

namespace tolvy::credentials {

namespace {

#define TOLVY_RESOLVE(name) \
  if (Error err = lib->Resolve(#name, &table.name)) return err;

// libsecret first: it brings the GLib libraries in as its own dependencies,
// so opening those afterwards only finds them loaded.
Error openSecret(SecretFunctions& table) {
  Expected<support::DynLib> lib = support::DynLib::Open({"libsecret-1.so.0"});
  if (!lib) return lib.error();
  TOLVY_SECRET_FUNCTIONS(TOLVY_RESOLVE)
  return {};
}

Error openGLib(GLibFunctions& table) {
  Expected<support::DynLib> lib = support::DynLib::Open({"libglib-2.0.so.0"});
  if (!lib) return lib.error();
  TOLVY_GLIB_FUNCTIONS(TOLVY_RESOLVE)
  return {};
}

Error openGObject(GObjectFunctions& table) {
  Expected<support::DynLib> lib = support::DynLib::Open({"libgobject-2.0.so.0"});
  if (!lib) return lib.error();
  TOLVY_GOBJECT_FUNCTIONS(TOLVY_RESOLVE)
  return {};
}

Error openGio(GioFunctions& table) {
  Expected<support::DynLib> lib = support::DynLib::Open({"libgio-2.0.so.0"});
  if (!lib) return lib.error();
  TOLVY_GIO_FUNCTIONS(TOLVY_RESOLVE)
  return {};
}

#undef TOLVY_RESOLVE

Expected<SecretApi> load() {
  SecretApi api;
  if (Error err = openSecret(api.secret)) return Fail(err);
  if (Error err = openGLib(api.glib)) return Fail(err);
  if (Error err = openGObject(api.gobject)) return Fail(err);
  if (Error err = openGio(api.gio)) return Fail(err);
  return api;
}

}  // namespace

const Expected<SecretApi>& loadSecretApi() {
  static const Expected<SecretApi> loaded = load();
  return loaded;
}

}  // namespace tolvy::credentials
