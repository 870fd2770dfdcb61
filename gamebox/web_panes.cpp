#include "gamebox/web_panes.h"

#include <cstring>
#include <memory>

namespace plumo {
namespace {

WebKitSettings* boxSettings() {
  static WebKitSettings* settings = [] {
    WebKitSettings* s = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(s, TRUE);
    webkit_settings_set_allow_file_access_from_file_urls(s, TRUE);
    webkit_settings_set_allow_universal_access_from_file_urls(s, TRUE);
    webkit_settings_set_enable_developer_extras(s, FALSE);
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
      WebKitFeature* f = webkit_feature_list_get(features, i);
      const char* id = webkit_feature_get_identifier(f);
      if (id && std::strcmp(id, "HiddenPageDOMTimerThrottling") == 0) webkit_settings_set_feature_enabled(s, f, FALSE);
    }
    webkit_feature_list_unref(features);
    return s;
  }();
  return settings;
}

struct VariableRead {
  std::function<void(bool, const std::string&)> done;
};

void variableRead(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<VariableRead> read(static_cast<VariableRead*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error) {
    bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    if (!cancelled) read->done(false, {});
    return;
  }
  std::string text;
  if (value && !jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
    char* s = jsc_value_to_string(value);
    if (s) text = s;
    g_free(s);
  }
  if (value) g_object_unref(value);
  read->done(true, text);
}

}  // namespace

WebKitWebView* NewWebView(WebKitWebView* related) {
  GtkWidget* view = related ? webkit_web_view_new_with_related_view(related)
                            : webkit_web_view_new_with_settings(boxSettings());
  return WEBKIT_WEB_VIEW(view);
}

std::string FileUrl(const std::string& path) {
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

void ReadPageVariable(WebKitWebView* view, const char* name, GCancellable* cancel,
                      std::function<void(bool ok, const std::string& text)> done) {
  auto* read = new VariableRead{std::move(done)};
  webkit_web_view_evaluate_javascript(view, name, -1, nullptr, nullptr, cancel, variableRead, read);
}

}  // namespace plumo
