// The descriptor model (updatecontrol/model/descriptors) on any remote descriptor: every
// module it accepts is staged inside the staging folder and goes inside its target folder,
// which lies in the control or product folder; an accepted shortcut icon lies in the control
// folder; and a shortcut is written into the desktop folder and nowhere else.
#include <fuzzer/FuzzedDataProvider.h>

#include <filesystem>
#include <string>

#include "platform/com/hresult.h"
#include "platform/ini/ini.h"
#include "platform/text/text.h"
#include "support/fuzz_check.h"
#include "support/path_inside.h"
#include "updatecontrol/engine/fetch_modules.h"
#include "updatecontrol/install/shortcut.h"
#include "updatecontrol/model/control_state.h"
#include "updatecontrol/model/descriptors.h"

namespace {

using fuzzsupport::insideOrAt;
using fuzzsupport::strictlyInside;

// The only entries of the desktop folder after writing `name`.url there.
void checkDesktop(const std::string& desktop, const std::string& name, bool written) {
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(desktop)) {
    ++entries;
    FUZZ_CHECK(written && entry.path().filename().string() == name + ".url");
    FUZZ_CHECK(entry.is_regular_file());
  }
  FUZZ_CHECK(entries == (written ? 1u : 0u));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string root = fuzzsupport::freshFolder("descriptor");
  kwoupgrade::UpdateControlState state;
  state.controlFolder = root + "control/";
  state.iniFolder = root + "product/";
  const std::string staging = kwoupgrade::StagingFolder(state.controlFolder, "product_update.ini");
  const std::string copy = root + "remote.ini";
  fuzzsupport::writeBytes(copy, fuzzsupport::bytesOf(data, size));

  bool anyRefused = false;
  for (const std::string& line : platform::ini::readSectionLines(copy, "Add")) {
    if (line.empty()) continue;
    const std::string key = line.substr(0, line.find('='));
    const kwoupgrade::ModulePaths paths = kwoupgrade::ResolveModulePaths(state, copy, staging, key);
    if (!paths.accepted) {
      anyRefused = true;
      continue;
    }
    FUZZ_CHECK(strictlyInside(paths.staged, staging));
    FUZZ_CHECK(strictlyInside(paths.target, paths.targetFolder));
    FUZZ_CHECK(insideOrAt(paths.targetFolder, state.controlFolder) || insideOrAt(paths.targetFolder, state.iniFolder));
    FUZZ_CHECK(strictlyInside(paths.target, state.controlFolder) || strictlyInside(paths.target, state.iniFolder));
  }
  // The run's check before anything is downloaded agrees with the entries one by one.
  FUZZ_CHECK(kwoupgrade::FindRefusedModule(state, copy, staging).has_value() == anyRefused);

  const std::string icon = kwoupgrade::ToSlashes(platform::ini::readString(copy, "Global", "shortcutIcon"));
  if (!icon.empty() && kwoupgrade::ShortcutIconFits(state.controlFolder, icon)) {
    FUZZ_CHECK(strictlyInside(state.controlFolder + icon, state.controlFolder));
  }

  // The desktop shortcut: written whole into the desktop folder or not at all.
  const std::string desktop = root + "desktop/";
  std::filesystem::create_directories(desktop);
  const std::string url = platform::ini::readString(copy, "Global", "shortcutURL");
  const std::string name = platform::ini::readString(copy, "Global", "shortcutName");
  if (!url.empty() && !name.empty()) {
    const bool written =
        kwoupgrade::CreateUrlShortcutIn(desktop, url, name, state.controlFolder + icon) == platform::com::S_OK;
    checkDesktop(desktop, name, written);
    for (const auto& entry : std::filesystem::directory_iterator(root))
      FUZZ_CHECK(entry.path().filename() == "remote.ini" || entry.path().filename() == "desktop");
    // The URL reads back as given when the file's code page holds it and the reader's buffer
    // takes it (quotes around it would be taken off once more).
    const bool quoted = url.size() >= 2 && (url.front() == '"' || url.front() == '\'') && url.back() == url.front();
    if (written && !quoted && platform::utf8Length(url) <= 259 && platform::fromAnsi(platform::toAnsi(url)) == url)
      FUZZ_CHECK(platform::ini::readString(desktop + name + ".url", "InternetShortcut", "URL", "-") == url);
  }
  return 0;
}
