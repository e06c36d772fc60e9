// Plain D-Bus views of the Secret Service for the keyring tests, apart from
// the code under test: what items carry, and what clients send.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace tolvy::credentials::testing {

using Attributes = std::map<std::string, std::string>;

// Object path of the login collection; CreateForeign writes there and the tests expect
// KeyringBackend's items there too.
inline constexpr const char* kLogin = "/org/freedesktop/secrets/collection/login";

// Talks to the Secret Service over plain D-Bus, apart from the code under
// test, to see exactly what an item carries.
class RawSecretService {
 public:
  // An item as the service reports it: its object path, attributes and label, without the secret.
  struct Item {
    std::string path;
    Attributes attributes;
    std::string label;
  };

  // A failed connection is recorded as a test failure; bus_ stays null, and Call then returns
  // null, so the methods give empty results.
  RawSecretService() {
    GError* e = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    if (bus_ == nullptr) {
      ADD_FAILURE() << "session bus: " << e->message;
      g_error_free(e);
    }
  }
  ~RawSecretService() {
    // g_bus_get_sync hands back a reference to the shared connection, released here.
    if (bus_ != nullptr) g_object_unref(bus_);
  }

  // Every item, locked or not, whose attributes include `match`.
  std::vector<Item> Find(const Attributes& match) {
    std::vector<Item> items;
    // SearchItems answers with two arrays of object paths, unlocked and locked, and both are
    // collected.
    GVariant* r = Call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
                       g_variant_new("(@a{ss})", Dict(match)), "(aoao)");
    if (r == nullptr) return items;
    GVariantIter* unlocked = nullptr;
    GVariantIter* locked = nullptr;
    g_variant_get(r, "(aoao)", &unlocked, &locked);
    // Paths are borrowed ("&o") and copied into each Item by Describe; each iterator is freed once
    // it is used up.
    for (GVariantIter* list : {unlocked, locked}) {
      const char* path = nullptr;
      while (g_variant_iter_next(list, "&o", &path)) items.push_back(Describe(path));
      g_variant_iter_free(list);
    }
    g_variant_unref(r);
    return items;
  }

  // Creates an item as another program would, with exactly `attributes`.
  void CreateForeign(const Attributes& attributes, const std::string& secret) {
    // A "plain" session, so the secret bytes travel as given, without encryption.
    GVariant* opened = Call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                            g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
    ASSERT_NE(opened, nullptr);
    GVariant* ignored = nullptr;
    const char* session = nullptr;
    // session is borrowed from opened, which is therefore released only at the very end.
    g_variant_get(opened, "(v&o)", &ignored, &session);
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "org.freedesktop.Secret.Item.Label", g_variant_new_string("foreign"));
    g_variant_builder_add(&props, "{sv}", "org.freedesktop.Secret.Item.Attributes", Dict(attributes));
    // The secret struct: session path, empty parameters, value bytes and content type.
    GVariant* value = g_variant_new("(o@ay@ays)", session, Bytes(""), Bytes(secret), "text/plain");
    GVariant* created = Call(kLogin, "org.freedesktop.Secret.Collection", "CreateItem",
                             g_variant_new("(@a{sv}@(oayays)b)", g_variant_builder_end(&props), value, TRUE), "(oo)");
    // EXPECT rather than ASSERT, so the variants below are still released on failure.
    EXPECT_NE(created, nullptr);
    if (created != nullptr) g_variant_unref(created);
    g_variant_unref(ignored);
    g_variant_unref(opened);
  }

  void Delete(const std::string& path) {
    // The reply holds a prompt path, which is not followed.
    if (GVariant* r = Call(path.c_str(), "org.freedesktop.Secret.Item", "Delete", nullptr, "(o)")) g_variant_unref(r);
  }

 private:
  // Builds a floating a{ss} value that the g_variant_new call receiving it consumes.
  static GVariant* Dict(const Attributes& m) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{ss}"));
    for (const auto& [k, v] : m) g_variant_builder_add(&b, "{ss}", k.c_str(), v.c_str());
    return g_variant_builder_end(&b);
  }

  static GVariant* Bytes(const std::string& s) {
    // Element size 1; the bytes are copied into the variant, so s need not outlive it.
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, s.data(), s.size(), 1);
  }

  // Each call goes to the Secret Service bus name with a 10-second time-out and checks the reply
  // type; on failure it records the method and path and returns null, which every caller checks.
  GVariant* Call(const char* path, const char* iface, const char* method, GVariant* args, const char* reply) {
    if (bus_ == nullptr) return nullptr;
    GError* e = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.secrets", path, iface, method, args,
                                              G_VARIANT_TYPE(reply), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &e);
    if (r == nullptr) {
      ADD_FAILURE() << method << " " << path << ": " << e->message;
      g_error_free(e);
    }
    return r;
  }

  // Unwraps the value inside a Properties.Get reply; the caller owns the returned variant.
  GVariant* Property(const char* path, const char* name) {
    GVariant* r = Call(path, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.freedesktop.Secret.Item", name), "(v)");
    if (r == nullptr) return nullptr;
    GVariant* inner = nullptr;
    g_variant_get(r, "(v)", &inner);
    g_variant_unref(r);
    return inner;
  }

  // A property that cannot be read leaves its field empty instead of dropping the item.
  Item Describe(const char* path) {
    Item item{path, {}, {}};
    if (GVariant* attrs = Property(path, "Attributes")) {
      GVariantIter it;
      g_variant_iter_init(&it, attrs);
      const char* k = nullptr;
      const char* v = nullptr;
      while (g_variant_iter_next(&it, "{&s&s}", &k, &v)) item.attributes[k] = v;
      g_variant_unref(attrs);
    }
    if (GVariant* label = Property(path, "Label")) {
      item.label = g_variant_get_string(label, nullptr);
      g_variant_unref(label);
    }
    return item;
  }

  GDBusConnection* bus_ = nullptr;
};

// Watches the session bus, as dbus-monitor does, for the CreateItem calls
// that any client sends, to see what a client asked for rather than what the
// service made of it (gnome-keyring adds xdg:schema to items on its own).
class CreateItemMonitor {
 public:
  struct Sent {
    Attributes attributes;
    std::string label;
    std::string content_type;
  };

  // Opens a connection of its own rather than the shared one, because BecomeMonitor turns the
  // whole connection into a monitor.
  CreateItemMonitor() {
    GError* e = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    if (address != nullptr) {
      // MESSAGE_BUS_CONNECTION makes the connection send Hello, which the bus requires before
      // BecomeMonitor.
      auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
      conn_ = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, &e);
      g_free(address);
    }
    if (conn_ == nullptr) {
      ADD_FAILURE() << "monitor connection: " << e->message;
      g_error_free(e);
      return;
    }
    // The filter is in place before BecomeMonitor, so no matching call can slip through between
    // the two.
    g_dbus_connection_add_filter(conn_, &CreateItemMonitor::Filter, this, nullptr);
    // The match-rule array ends with null, as the ^as format requires.
    const gchar* rules[] = {"type='method_call',interface='org.freedesktop.Secret.Collection',member='CreateItem'",
                            nullptr};
    GVariant* r = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                                              g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                              5000, nullptr, &e);
    // If this fails the connection stays open but sees no calls, so For finds nothing.
    if (r == nullptr) {
      ADD_FAILURE() << "BecomeMonitor: " << e->message;
      g_error_free(e);
      return;
    }
    g_variant_unref(r);
  }

  ~CreateItemMonitor() {
    if (conn_ == nullptr) return;
    // Closing first stops the filter, which holds this as user data, before the connection is
    // released.
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_object_unref(conn_);
  }

  // The calls seen so far whose attributes name `username`, waiting a moment
  // for the bus to pass them on.
  std::vector<Sent> For(const std::string& username) {
    std::vector<Sent> found;
    // Up to 100 looks, 20 ms apart, about two seconds in all; the first look does not sleep, and
    // looking stops at the first match.
    for (int i = 0; i < 100 && found.empty(); ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // The lock guards sent_ against the filter running on GLib's thread and is released between
      // looks.
      std::lock_guard lock(mu_);
      for (const Sent& s : sent_) {
        if (auto it = s.attributes.find("username"); it != s.attributes.end() && it->second == username) {
          found.push_back(s);
        }
      }
    }
    return found;
  }

 private:
  // Runs on GLib's D-Bus thread. A monitor must never answer, so every
  // observed call is dropped after it is noted.
  static GDBusMessage* Filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) {
    // Outgoing messages and anything other than method calls pass through unchanged.
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    GVariant* body = g_dbus_message_get_body(message);
    if (g_strcmp0(g_dbus_message_get_member(message), "CreateItem") == 0 && body != nullptr &&
        g_variant_is_of_type(body, G_VARIANT_TYPE("(a{sv}(oayays)b)"))) {
      Sent sent;
      GVariant* props = g_variant_get_child_value(body, 0);
      if (GVariant* attrs = g_variant_lookup_value(props, "org.freedesktop.Secret.Item.Attributes", nullptr)) {
        GVariantIter it;
        g_variant_iter_init(&it, attrs);
        const char* k = nullptr;
        const char* v = nullptr;
        while (g_variant_iter_next(&it, "{&s&s}", &k, &v)) sent.attributes[k] = v;
        g_variant_unref(attrs);
      }
      if (GVariant* label = g_variant_lookup_value(props, "org.freedesktop.Secret.Item.Label", G_VARIANT_TYPE_STRING)) {
        sent.label = g_variant_get_string(label, nullptr);
        g_variant_unref(label);
      }
      g_variant_unref(props);
      GVariant* secret = g_variant_get_child_value(body, 1);
      // The fourth member of the (oayays) secret struct is its content type.
      GVariant* type = g_variant_get_child_value(secret, 3);
      sent.content_type = g_variant_get_string(type, nullptr);
      g_variant_unref(type);
      g_variant_unref(secret);
      auto* monitor = static_cast<CreateItemMonitor*>(self);
      std::lock_guard lock(monitor->mu_);
      monitor->sent_.push_back(std::move(sent));
    }
    // Returning null drops the message, and since the filter then owns it, it is released here.
    g_object_unref(message);
    return nullptr;
  }

  // Stays null when the connection could not be made; the destructor then does nothing.
  GDBusConnection* conn_ = nullptr;
  // Guards sent_, which the filter thread appends to and For reads.
  std::mutex mu_;
  std::vector<Sent> sent_;
};

}  // namespace tolvy::credentials::testing
