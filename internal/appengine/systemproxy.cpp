/*
 * Builds the proxy variables for the engine from two sources: GSettings keys, read into a JSON
 * dictionary, and an asynchronous GIO lookup for one address. Variables gives up early when the
 * environment passed in already names a proxy; otherwise it hands both results to
 * ProxyEnvironment. Lookup turns the asynchronous call into a blocking one by running a private
 * main context until either the answer or a timer arrives. The callback and the waiting call share
 * one LookupState, which lives until the last of them lets go.
 */
#include "internal/appengine/systemproxy.h"

#include <gio/gio.h>

#include <memory>

#include <nlohmann/json.hpp>

namespace tovanel::appengine {

namespace {

constexpr const char* kProxySchema = "org.gnome.system.proxy";

// A schema when it is installed (GSettings aborts the program on one that is not).
GSettingsSchema* proxySchema(const char* id) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  // TRUE searches the parent sources too. A schema that is found comes with a reference the caller
  // must unref.
  return source != nullptr ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr;
}

std::string settingText(GSettings* s, GSettingsSchema* schema, const char* key) {
  // Asking GSettings for a key its schema lacks aborts the program, so a missing key reads as
  // empty text here and as 0 in settingInt.
  if (!g_settings_schema_has_key(schema, key)) return {};
  GVariant* v = g_settings_get_value(s, key);
  std::string out;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) out = g_variant_get_string(v, nullptr);
  g_variant_unref(v);
  return out;
}

int64_t settingInt(GSettings* s, GSettingsSchema* schema, const char* key) {
  if (!g_settings_schema_has_key(schema, key)) return 0;
  GVariant* v = g_settings_get_value(s, key);
  int64_t out = g_variant_is_of_type(v, G_VARIANT_TYPE_INT32) ? g_variant_get_int32(v) : 0;
  g_variant_unref(v);
  return out;
}

// The manual proxy of one protocol, as the system dictionary names it.
void manualProxy(base::Json& dict, const char* schemaID, const std::string& prefix) {
  GSettingsSchema* schema = proxySchema(schemaID);
  if (schema == nullptr) return;
  GSettings* s = g_settings_new_full(schema, nullptr, nullptr);
  std::string host = settingText(s, schema, "host");
  int64_t port = settingInt(s, schema, "port");
  // An empty host means no proxy for this protocol, and then even a port that is set adds nothing.
  // Host "web1" with port 0 gives HTTPEnable and HTTPProxy but no HTTPPort.
  if (!host.empty()) {
    dict[prefix + "Enable"] = 1;
    dict[prefix + "Proxy"] = host;
    if (port > 0) dict[prefix + "Port"] = port;
  }
  g_object_unref(s);
  g_settings_schema_unref(schema);
}

// Used on the looking-up thread alone: the callback runs inside that thread's own context
// iterations, so no lock is needed.
struct LookupState {
  bool done = false;
  std::vector<std::string> uris;
};

// Owns the heap-held pointer in data and deletes it after its single call. An answer after the
// time limit thus still writes to a live LookupState.
void lookedUp(GObject* source, GAsyncResult* result, gpointer data) {
  auto* held = static_cast<std::shared_ptr<LookupState>*>(data);
  GError* err = nullptr;
  gchar** list = g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, &err);
  if (list != nullptr) {
    for (gchar** p = list; *p != nullptr; ++p) (*held)->uris.emplace_back(*p);
    g_strfreev(list);
  }
  // A failure is dropped and still counts as done: the wait ends at once with no URIs instead of
  // lasting until the limit.
  if (err != nullptr) g_error_free(err);
  (*held)->done = true;
  delete held;
}

gboolean lookupTimedOut(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

}  // namespace

base::Json SystemProxy::Settings() {
  base::Json dict = base::Json::object();
  GSettingsSchema* schema = proxySchema(kProxySchema);
  if (schema == nullptr) return dict;
  GSettings* s = g_settings_new_full(schema, nullptr, nullptr);
  if (settingText(s, schema, "mode") == "manual") {
    manualProxy(dict, "org.gnome.system.proxy.https", "HTTPS");
    manualProxy(dict, "org.gnome.system.proxy.http", "HTTP");
  }
  // Read whatever the mode is, so the dictionary can hold ExceptionsList without any proxy entry.
  if (g_settings_schema_has_key(schema, "ignore-hosts")) {
    GVariant* v = g_settings_get_value(s, "ignore-hosts");
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING_ARRAY)) {
      base::Json hosts = base::Json::array();
      gsize n = 0;
      const gchar** list = g_variant_get_strv(v, &n);
      for (gsize i = 0; i < n; ++i) hosts.push_back(list[i]);
      // Only the array is freed: the strings belong to v, which is why they are copied into hosts
      // before v is released.
      g_free(list);
      dict["ExceptionsList"] = std::move(hosts);
    }
    g_variant_unref(v);
  }
  g_object_unref(s);
  g_settings_schema_unref(schema);
  return dict;
}

std::vector<std::string> SystemProxy::Lookup() const {
  GMainContext* ctx = g_main_context_new();
  // GIO delivers an asynchronous result on the context that was the thread's default when the call
  // began, so this push must come before the lookup starts.
  g_main_context_push_thread_default(ctx);
  auto state = std::make_shared<LookupState>();
  GCancellable* cancel = g_cancellable_new();
  // A resolver of the system's kind made for this one lookup: it reads the
  // settings as they are now, where the shared one would follow their
  // changes only on the context it was first made on.
  GProxyResolver* resolver = G_PROXY_RESOLVER(g_object_new(G_OBJECT_TYPE(g_proxy_resolver_get_default()), nullptr));
  g_proxy_resolver_lookup_async(resolver, target.c_str(), cancel, lookedUp, new std::shared_ptr<LookupState>(state));
  bool late = false;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  // A negative limit becomes 0, since the cast to unsigned would turn it into a very long wait.
  GSource* timer = g_timeout_source_new(static_cast<guint>(ms > 0 ? ms : 0));
  g_source_set_callback(timer, lookupTimedOut, &late, nullptr);
  g_source_attach(timer, ctx);
  while (!state->done && !late) g_main_context_iteration(ctx, TRUE);
  // The timer points at late on this stack frame, so it must be gone before the function returns,
  // also when the answer came first.
  g_source_destroy(timer);
  g_source_unref(timer);
  std::vector<std::string> uris;
  // done is tested before late, so an answer that lands in the same turn as the timeout is still
  // used.
  if (state->done) {
    uris = std::move(state->uris);
  } else {
    // The answer that comes after all is dropped where it lands: the state
    // is shared with it.
    g_cancellable_cancel(cancel);
    while (g_main_context_iteration(ctx, FALSE)) {
    }
  }
  g_object_unref(cancel);
  g_object_unref(resolver);
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);
  return uris;
}

bool SystemProxy::DesktopSettings() const {
  if (desktopSettings) return *desktopSettings;
  return std::string_view(G_OBJECT_TYPE_NAME(g_proxy_resolver_get_default())) == "GProxyResolverGnome";
}

appcore::Environment SystemProxy::Variables(const appcore::Environment& existing) const {
  for (const auto& name : appcore::ProxyEnvironment::Names()) {
    auto it = existing.find(name);
    // A variable that is set but empty does not count as the app's own choice.
    if (it != existing.end() && !it->second.empty()) return {};
  }
  base::Json settings = DesktopSettings() ? Settings() : base::Json::object();
  appcore::ProxyChoice chosen = appcore::ProxyEnvironment::FromURIs(Lookup());
  return appcore::ProxyEnvironment::Variables(settings, chosen, existing);
}

}  // namespace tovanel::appengine
