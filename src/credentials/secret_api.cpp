#include "credentials/secret_api.h"

#include "support/dynlib.h"

namespace tolvy::credentials {

namespace {

#define TOLVY_RESOLVE(name) \
  if (Error err = lib->Resolve(#name, &table.name)) return err;

// libsecret first: it brings the GLib libraries in as its own dependencies,
// so opening those afterwards only finds them loaded.
Error OpenSecret(SecretFunctions& table) {
  Expected<support::DynLib> lib = support::DynLib::Open({"libsecret-1.so.0"});
  if (!lib) return lib.error();
  TOLVY_SECRET_FUNCTIONS(TOLVY_RESOLVE)
  return {};
}

Error OpenGLib(GLibFunctions& table) {
  Expected<support::DynLib> lib = support::DynLib::Open({"libglib-2.0.so.0"});
  if (!lib) return lib.error();
  TOLVY_GLIB_FUNCTIONS(TOLVY_RESOLVE)
  return {};
}

Error OpenGObject(GObjectFunctions& table) {
  Expected<support::DynLib> lib = support::DynLib::Open({"libgobject-2.0.so.0"});
  if (!lib) return lib.error();
  TOLVY_GOBJECT_FUNCTIONS(TOLVY_RESOLVE)
  return {};
}

Error OpenGio(GioFunctions& table) {
  Expected<support::DynLib> lib = support::DynLib::Open({"libgio-2.0.so.0"});
  if (!lib) return lib.error();
  TOLVY_GIO_FUNCTIONS(TOLVY_RESOLVE)
  return {};
}

#undef TOLVY_RESOLVE

Expected<SecretApi> Load() {
  SecretApi api;
  if (Error err = OpenSecret(api.secret)) return Fail(err);
  if (Error err = OpenGLib(api.glib)) return Fail(err);
  if (Error err = OpenGObject(api.gobject)) return Fail(err);
  if (Error err = OpenGio(api.gio)) return Fail(err);
  return api;
}

}  // namespace

const Expected<SecretApi>& LoadSecretApi() {
  static const Expected<SecretApi> loaded = Load();
  return loaded;
}

}  // namespace tolvy::credentials
