// Navigations of the list pane and the top bar, seen before they happen. Commands are plain,
// case-sensitive markers anywhere in the URL.
//
// The navigation is decided before anything calls into a page: WebKit stalls a script call on
// a view whose fragment navigation is still undecided. So the handler decides (cancel or not)
// at once and leaves the rest - list files, page calls, message boxes - to a call posted right
// after the decision.
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "gamebox/core/file_copy.h"
#include "gamebox/core/game_lists.h"
#include "gamebox/core/url_cache.h"
#include "gamebox/crash_guard.h"
#include "gamebox/main_window.h"
#include "gamebox/page_script.h"

namespace plumo {
namespace {

const char kSaved[] = "保存成功！";
const char kSavedCaption[] = "系统提示";

struct Posted {
  std::function<void()> run;
};

gboolean runPosted(gpointer data) {
  std::unique_ptr<Posted> posted(static_cast<Posted*>(data));
  posted->run();
  return G_SOURCE_REMOVE;
}

// A top bar command fails silently: what it did before the failure stays done.
std::function<void()> silent(std::function<void()> run) {
  return [run = std::move(run)] {
    try {
      run();
    } catch (...) {
    }
  };
}

void throwListError(const ListResult& r) {
  if (!r) throw std::runtime_error(r.error().Message());
}

}  // namespace

void MainWindow::AfterDecision(std::function<void()> run) {
  auto* posted = new Posted{[alive = std::weak_ptr<const bool>(alive_), run = std::move(run)] {
    if (!alive.expired()) run();
  }};
  g_idle_add_full(G_PRIORITY_HIGH_IDLE, runPosted, posted, nullptr);
}

void MainWindow::onListPaneNavigation(const std::string& url, bool& cancel) {
  bool openInTab = true;
  // The list page itself, with or without a fragment, stays in the pane.
  if (url.find("leftbak.html") != std::string::npos) {
    openInTab = false;
    if (url.find("#gamelocal=") != std::string::npos || url.find("#gamefavorites=") != std::string::npos) {
      // A removal link: the navigation goes on; the lists change after it has been decided. A
      // failure ends the removals there and is reported.
      AfterDecision([this, url] {
        Guarded("WebBrowser1BeforeNavigate2", [&] {
          std::string u = url;
          static const struct {
            const char* marker;
            const char* file;
            const char* list;
          } lists[] = {{"#gamelocal=", "gamelocal.xml", "gamelocal"},
                       {"#gamefavorites=", "gamefavorites.xml", "gamefavorites"}};
          // Each marker is looked for in what the one before it left of the URL.
          for (const auto& l : lists) {
            std::size_t at = u.find(l.marker);
            if (at == std::string::npos) continue;
            u = u.substr(at + std::strlen(l.marker));
            throwListError(RemoveListItem(folders_.pages + l.file, u));
            CallPageFunctionOrThrow(listPane_, "get_xml", {l.file, l.list});
          }
        });
      });
    }
  }
  // So does an address written literally in the list page (a frame, embedded content).
  if (!listPageText_.empty() && listPageText_.find(url) != std::string::npos) openInTab = false;
  if (openInTab) {
    OpenTab(url, "");
    cancel = true;
  }
}

void MainWindow::onTopBarNavigation(const std::string& url, bool& cancel) {
  auto has = [&url](const char* marker) { return url.find(marker) != std::string::npos; };
  // The first marker found in this order wins.
  if (has("#Refresh")) {
    cancel = true;
    AfterDecision(silent([this] {
      if (GameTab* tab = ActiveTab()) tab->Reload();
    }));
  } else if (has("#Collect")) {
    cancel = true;
    AfterDecision(silent([this] { CollectActiveGame(); }));
  } else if (has("#Download")) {
    cancel = true;
    AfterDecision(silent([this] { DownloadActiveGame(); }));
  } else if (has("#Retract_leftBar")) {
    ToggleLeftBar();
    AfterDecision(silent([this] { CallPageFunctionOrThrow(topBar_, "downshow", {"Open_leftBar"}); }));
  } else if (has("#Open_leftBar")) {
    ToggleLeftBar();
    AfterDecision(silent([this] { CallPageFunctionOrThrow(topBar_, "downshow", {"Retract_leftBar"}); }));
  } else if (has("#BossKey")) {
    HideMainWindow();
  }
}

void MainWindow::ToggleLeftBar() {
  // The state is the program's: both commands toggle it.
  if (listOpen_) {
    gtk_widget_set_size_request(leftColumn_, 0, -1);
    gtk_widget_hide(leftColumn_);  // its panes cannot shrink below their own width
    listOpen_ = false;
  } else {
    gtk_widget_set_size_request(leftColumn_, listWidth_, -1);
    gtk_widget_show(leftColumn_);
    listOpen_ = true;
  }
  StateChanged();
}

void MainWindow::CollectActiveGame() {
  GameTab* tab = ActiveTab();
  if (!tab) return;
  GameRecord record = tab->Record();
  if (record.url.empty() || record.name.empty()) {
    ShowMessage("不能保存当前网页！稍后再试！");
    return;
  }
  throwListError(AddListItem(folders_.pages + "gamefavorites.xml", record));
  CallPageFunctionOrThrow(listPane_, "set_xml", {"gamefavorites.xml", "gamefavorites", record.name, record.url});
  ShowMessage(kSaved, kSavedCaption);
}

void MainWindow::DownloadActiveGame() {
  GameTab* tab = ActiveTab();
  if (!tab) return;
  GameRecord record = tab->Record();
  if (record.flashFile.empty() || record.name.empty()) {
    ShowMessage("不能下载！稍后再试！");
    return;
  }
  std::string source = FindCachedFile(config_.flashFolder + record.flashFile);
  std::error_code ec;
  if (source.empty() || !std::filesystem::is_regular_file(source, ec)) return;  // not cached: nothing to do
  std::string folder = folders_.flash;
  std::filesystem::create_directories(folder, ec);
  std::string dest = folder + std::filesystem::path(source).filename().string();
  // A list item must never point at a file that is not there.
  if (!CopyWithoutOverwrite(source, dest)) throw std::runtime_error("cannot copy " + source);
  throwListError(AddListItem(folders_.pages + "gamelocal.xml", record, dest));
  CallPageFunctionOrThrow(listPane_, "set_xml", {"gamelocal.xml", "gamelocal", record.name, dest});
  ShowMessage(kSaved, kSavedCaption);
}

}  // namespace plumo
