// The libsecret, GLib, GObject and GIO functions the keyring store calls,
// opened with dlopen the first time the keyring is tried.
//
// Only the headers are compiled against, for the types and the declarations
// the tables are typed from; nothing of these libraries is linked, so a run
// that never reaches the keyring never loads them.
#pragma once

#include <libsecret/secret.h>

#include "support/error.h"

namespace tolvy::credentials {

// One table per library; each member is named and typed after the function it holds.
#define TOLVY_SECRET_FUNCTIONS(X)                                                                             \
  X(secret_service_get_type) X(secret_service_open_sync) X(secret_service_get_collections)                  \
  X(secret_service_unlock_sync) X(secret_service_store_sync) X(secret_collection_for_alias_sync)            \
  X(secret_collection_get_locked) X(secret_collection_search_sync) X(secret_attributes_build)               \
  X(secret_item_get_secret) X(secret_value_new) X(secret_value_get) X(secret_value_unref)
#define TOLVY_GLIB_FUNCTIONS(X) X(g_error_free) X(g_hash_table_unref) X(g_list_free_full) X(g_strcmp0)
#define TOLVY_GOBJECT_FUNCTIONS(X) X(g_object_ref) X(g_object_unref)
#define TOLVY_GIO_FUNCTIONS(X)                                                                       \
  X(g_bus_get_sync) X(g_dbus_connection_set_exit_on_close) X(g_dbus_proxy_get_object_path)         \
  X(g_cancellable_new) X(g_cancellable_cancel)

#define TOLVY_TABLE_MEMBER(name) decltype(&::name) name = nullptr;
struct secretFunctions {
  TOLVY_SECRET_FUNCTIONS(TOLVY_TABLE_MEMBER)
};
struct glibFunctions {
  TOLVY_GLIB_FUNCTIONS(TOLVY_TABLE_MEMBER)
};
struct gobjectFunctions {
  TOLVY_GOBJECT_FUNCTIONS(TOLVY_TABLE_MEMBER)
};
struct gioFunctions {
  TOLVY_GIO_FUNCTIONS(TOLVY_TABLE_MEMBER)
};
#undef TOLVY_TABLE_MEMBER

struct secretAPI {
  secretFunctions secret;
  glibFunctions glib;
  gobjectFunctions gobject;
  gioFunctions gio;
};

// Opens the four libraries and resolves every table on the first call; later
// calls give the same outcome without trying again. A library that will not
// load or lacks a function is an error naming it. Safe from any thread.
const Expected<secretAPI>& loadSecretAPI();

}  // namespace tolvy::credentials
