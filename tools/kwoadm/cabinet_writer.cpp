/*
 * Builds a cabinet entirely in memory. The input bytes are wrapped in a GBytes and turned into one
 * dated member, which goes into a single MSZIP folder and then into the cabinet. The cabinet is
 * written to a resizable memory output stream, and its bytes are copied into the caller's string.
 * GObjectPtr holds the cabinet, folder, file and stream and unrefs them on every return path.
 * failed turns a GError into the caller's error text.
 */
#include "cabinet_writer.h"

#include <libgcab.h>

#include <memory>

namespace kwoadm {

namespace {

template <typename T>
struct GObjectRelease {
  // Drops one reference per owning pointer when the pointer goes out of scope.
  void operator()(T* object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectRelease<T>>;

// Builds "step: message", or "step: failed" when libgcab gave no GError. It frees the GError and
// returns false, so callers can return its result directly.
bool failed(GError* gerror, const char* step, std::string& error) {
  error = std::string(step) + ": " + (gerror ? gerror->message : "failed");
  if (gerror) g_error_free(gerror);
  return false;
}

}  // namespace

bool BuildCabinet(const std::string& memberName, std::string_view bytes, std::time_t modified, std::string& cabinet,
                  std::string& error) {
  GError* gerror = nullptr;
  GObjectPtr<GCabCabinet> cab(gcab_cabinet_new());
  GObjectPtr<GCabFolder> folder(gcab_folder_new(GCAB_COMPRESSION_MSZIP));
  GBytes* content = g_bytes_new(bytes.data(), bytes.size());
  GObjectPtr<GCabFile> file(gcab_file_new_with_bytes(memberName.c_str(), content));
  // Releases this function's own reference to the content bytes.
  g_bytes_unref(content);
  // Null when the time cannot be represented as a GDateTime; the member is then left undated here.
  GDateTime* date = g_date_time_new_from_unix_utc(static_cast<gint64>(modified));
  if (date) {
    gcab_file_set_date_time(file.get(), date);
    g_date_time_unref(date);
  }
  if (!gcab_folder_add_file(folder.get(), file.get(), FALSE, nullptr, &gerror))
    return failed(gerror, "adding the file to the cabinet", error);
  if (!gcab_cabinet_add_folder(cab.get(), folder.get(), &gerror))
    return failed(gerror, "adding the folder to the cabinet", error);
  GObjectPtr<GOutputStream> out(g_memory_output_stream_new_resizable());
  if (!gcab_cabinet_write_simple(cab.get(), out.get(), nullptr, nullptr, nullptr, &gerror))
    return failed(gerror, "writing the cabinet", error);
  // The stream is closed before its data is read; a failed close is reported as the same step as a
  // failed write.
  if (!g_output_stream_close(out.get(), nullptr, &gerror)) return failed(gerror, "writing the cabinet", error);
  auto* memory = G_MEMORY_OUTPUT_STREAM(out.get());
  // Copies the bytes out of the stream, because the stream and its buffer are released when out
  // goes out of scope.
  cabinet.assign(static_cast<const char*>(g_memory_output_stream_get_data(memory)),
                 g_memory_output_stream_get_data_size(memory));
  return true;
}

}  // namespace kwoadm
