#include "gamebox/web_panes.h"

#include <cstring>
#include <memory>

namespace plumo {
namespace {

WebKitSettings* newSettings(LocalAccess access) {
  WebKitSettings* s = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(s, TRUE);
  bool programPages = access == LocalAccess::ProgramPages;
  webkit_settings_set_allow_file_access_from_file_urls(s, programPages);
  webkit_settings_set_allow_universal_access_from_file_urls(s, programPages);
  webkit_settings_set_enable_developer_extras(s, FALSE);
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* f = webkit_feature_list_get(features, i);
    const char* id = webkit_feature_get_identifier(f);
    if (id && std::strcmp(id, "HiddenPageDOMTimerThrottling") == 0) webkit_settings_set_feature_enabled(s, f, FALSE);
  }
  webkit_feature_list_unref(features);
  return s;
}

// One settings object per kind of access, shared by the views of that kind.
WebKitSettings* settingsFor(LocalAccess access) {
  static WebKitSettings* web = newSettings(LocalAccess::None);
  static WebKitSettings* programPages = newSettings(LocalAccess::ProgramPages);
  return access == LocalAccess::ProgramPages ? programPages : web;
}

// One expression for the whole record; a name the page does not define throws inside it and is
// caught there, so the evaluation itself fails only when the page cannot run script at all.
constexpr const char kGameVariablesScript[] = R"JS((function () {
  var text = function (v) { return v === undefined || v === null ? '' : String(v); };
  var r = { url: String(location.href), hasName: false, name: '', hasFile: false, file: '' };
  try { r.name = text(n); r.hasName = true; } catch (e) { return r; }
  try { r.file = text(f); r.hasFile = true; } catch (e) {}
  return r;
})())JS";

struct GameVariablesRead {
  std::function<void(bool, const PageGameVariables&)> done;
};

std::string stringProperty(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text;
  if (value && jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    if (s) text = s;
    g_free(s);
  }
  if (value) g_object_unref(value);
  return text;
}

bool boolProperty(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  bool b = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (value) g_object_unref(value);
  return b;
}

void gameVariablesRead(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<GameVariablesRead> read(static_cast<GameVariablesRead*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error) {
    bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    if (!cancelled) read->done(false, {});
    return;
  }
  PageGameVariables v;
  bool ok = value && jsc_value_is_object(value);
  if (ok) {
    v.url = stringProperty(value, "url");
    v.hasName = boolProperty(value, "hasName");
    v.name = stringProperty(value, "name");
    v.hasFile = boolProperty(value, "hasFile");
    v.file = stringProperty(value, "file");
  }
  if (value) g_object_unref(value);
  read->done(ok, v);
}

}  // namespace

WebKitWebView* NewWebView(WebKitWebView* related, LocalAccess access) {
  if (!related) return WEBKIT_WEB_VIEW(webkit_web_view_new_with_settings(settingsFor(access)));
  // A related view starts with the settings of the view it is related to: a new window of the
  // top bar must not keep the top bar's file access.
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(related));
  webkit_web_view_set_settings(view, settingsFor(access));
  return view;
}

std::string FileUrl(const std::string& path) {
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

void ReadGameVariables(WebKitWebView* view, GCancellable* cancel,
                       std::function<void(bool ok, const PageGameVariables& read)> done) {
  auto* read = new GameVariablesRead{std::move(done)};
  webkit_web_view_evaluate_javascript(view, kGameVariablesScript, -1, nullptr, nullptr, cancel, gameVariablesRead,
                                      read);
}

}  // namespace plumo
