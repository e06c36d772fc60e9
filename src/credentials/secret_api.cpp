/*
 * Fills the four function tables in secretAPI. Each library is opened with support::DynLib, and
 * every function in its list is resolved by name into the table member of the same name. load goes
 * in a fixed order and stops at the first library or function that fails, so a partly filled api
 * is never returned.
 */
#include "credentials/secret_api.h"

#include "support/dynlib.h"

namespace tolvy::credentials {

namespace {

// Expands once per name in a table's list. The stringized name is looked up, and the first
// unresolved name returns its error from the enclosing open function.
#define TOLVY_RESOLVE(name) \
  if (Error err = lib->Resolve(#name, &table.name)) return err;

// libsecret first: it brings the GLib libraries in as its own dependencies,
// so opening those afterwards only finds them loaded.
Error openSecret(secretFunctions& table) {
  Expected<support::DynLib> lib = support::DynLib::Open({"libsecret-1.so.0"});
  if (!lib) return lib.error();
  TOLVY_SECRET_FUNCTIONS(TOLVY_RESOLVE)
  return {};
}

Error openGLib(glibFunctions& table) {
  Expected<support::DynLib> lib = support::DynLib::Open({"libglib-2.0.so.0"});
  if (!lib) return lib.error();
  TOLVY_GLIB_FUNCTIONS(TOLVY_RESOLVE)
  return {};
}

Error openGObject(gobjectFunctions& table) {
  Expected<support::DynLib> lib = support::DynLib::Open({"libgobject-2.0.so.0"});
  if (!lib) return lib.error();
  TOLVY_GOBJECT_FUNCTIONS(TOLVY_RESOLVE)
  return {};
}

Error openGio(gioFunctions& table) {
  Expected<support::DynLib> lib = support::DynLib::Open({"libgio-2.0.so.0"});
  if (!lib) return lib.error();
  TOLVY_GIO_FUNCTIONS(TOLVY_RESOLVE)
  return {};
}

#undef TOLVY_RESOLVE

// The order matters: libsecret is opened first so that the GLib, GObject and GIO opens find
// libraries it already loaded.
Expected<secretAPI> load() {
  secretAPI api;
  if (Error err = openSecret(api.secret)) return Fail(err);
  if (Error err = openGLib(api.glib)) return Fail(err);
  if (Error err = openGObject(api.gobject)) return Fail(err);
  if (Error err = openGio(api.gio)) return Fail(err);
  return api;
}

}  // namespace

const Expected<secretAPI>& loadSecretAPI() {
  static const Expected<secretAPI> loaded = load();
  return loaded;
}

}  // namespace tolvy::credentials
