#include "updatecontrol/engine/version_query.h"

#include <unistd.h>

#include "platform/fs/temp_file.h"
#include "platform/ini/ini.h"
#include "platform/process/module_path.h"
#include "updatecontrol/engine/versions.h"
#include "updatecontrol/model/control_state.h"
#include "updatecontrol/model/descriptors.h"
#include "updatecontrol/trace/trace_file.h"
#include "updatecontrol/transfer/http_downloader.h"
#include "updatecontrol/transfer/integrity.h"

namespace kwoupgrade {

std::string CheckNewVersion(UpdateControlState& state, const std::string& /*localIni*/, const std::string& remoteUrl,
                            int16_t mode, const DirectStatusEvent& sendStatus) {
  auto raise = [&](const char* text) {
    if (sendStatus) sendStatus(text);
  };
  state.mode = mode;
  // The platform initialises its sockets on demand: there is no library start to make here.
  const std::string folder = platform::tempFolder();
  std::string url = remoteUrl;
  bool redirected = false;
  raise(kQueryStartText);
  // Under a publisher's key a descriptor without its valid signature is as good as none.
  const integrity::DescriptorKey key = integrity::LoadDescriptorKey(ControlFolderOf(state));
  std::string copy;
  for (;;) {
    copy = platform::fs::temporaryFileName(folder);
    bool ok = state.downloader && state.downloader->Download(url, copy, false);
    if (ok) {
      integrity::Verdict verdict = integrity::CheckDescriptor(*state.downloader, url, copy, folder, key);
      if (!verdict.accepted) {
        TraceFile trace;
        trace.Trace("拒绝描述文件%s: %s.", url.c_str(), verdict.cause.c_str());
        ok = false;
      }
    }
    if (!ok) {
      raise(kConnectFailedText);
      ::unlink(copy.c_str());
      return {};
    }
    if (redirected) break;
    std::string testUrl = TestChannelUrl(copy);
    if (testUrl.empty()) break;
    // The first copy is of no further use; a file left in the system's temporary folder would
    // never be cleaned up.
    ::unlink(copy.c_str());
    url = testUrl;
    redirected = true;
  }
  raise(kQueryDoneText);
  std::string version = platform::ini::readString(copy, "Global", "TotalVersion");
  ::unlink(copy.c_str());
  return version;
}

}  // namespace kwoupgrade
