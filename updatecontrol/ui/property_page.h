// The control's property page, KwoUpgradePropertyPage: a class of its own (registered with the
// module) and a dialog captioned "General" with one static text. It exchanges no data.
#pragma once

#include "platform/com/unknown.h"

typedef struct _GtkWidget GtkWidget;

namespace kwoupgrade {

inline constexpr const char* kPropertyPageCaption = "General";
inline constexpr const char* kPropertyPageText =
    "TODO: Place controls to manipulate properties of KwoUpgrade Control on this dialog.";

class KwoUpgradePropertyPage final : public platform::com::ComObject<KwoUpgradePropertyPage, platform::com::IUnknown> {
 public:
  // Holds `module` (the module that made it) loaded while the page lives.
  explicit KwoUpgradePropertyPage(platform::com::ModuleState* module);
  ~KwoUpgradePropertyPage() override;

  // Shows the page modally (the "Properties" verb); without a display returns at once.
  void Show();

 private:
  platform::com::ModuleLock lock_;
};

// The page's dialog, not yet shown (needs a display). The caller runs and destroys it.
GtkWidget* BuildPropertyPageDialog();

}  // namespace kwoupgrade
