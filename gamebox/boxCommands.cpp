// Navigations of the list pane (WebBrowser1) and the top bar (WebBrowser2), seen before they
// happen. The page commands after '#' are handled here; for now the list pane only sends its
// links into game tabs, so that the list itself stays in place.
#include "gamebox/boxUnit.h"

namespace plumo {

void TgameForm::WebBrowser1BeforeNavigate2(const std::string& url, bool& cancel) {
  bool openInTab = true;
  // The list page itself, with or without a fragment, stays in the pane.
  if (url.find("leftbak.html") != std::string::npos) openInTab = false;
  // So does an address written literally in the list page (a frame, embedded content).
  if (!FLeftPage.empty() && FLeftPage.find(url) != std::string::npos) openInTab = false;
  if (openInTab) {
    OpenTab(url, "");
    cancel = true;
  }
}

void TgameForm::WebBrowser2BeforeNavigate2(const std::string&, bool&) {
  // No command of the top bar yet: its navigations go on in the pane.
}

}  // namespace plumo
