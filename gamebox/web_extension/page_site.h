// The script site of one document in plumo's web process: what that document's scripts may do
// with components.
//
// The gate is the document's own origin, read from its frame (not from anything the page's
// script could redefine) at every creation: a document of an origin in "[scripting] origins"
// may create components; every other one gets the error the browser gave when it could not
// create a component, an Error whose `number` is -2146827859 (0x800A01AD) and whose message is
// "Automation server can't create object". An error in an event handler is reported on stderr
// with the document's address and does not stop the page, as in a browser.
#pragma once

#include <webkit2/webkit-web-extension.h>

#include <memory>
#include <string>
#include <vector>

#include "scripting/script_site.h"

namespace plumo {

inline constexpr double kCannotCreateObjectNumber = -2146827859;
inline constexpr const char* kCannotCreateObjectMessage = "Automation server can't create object";

class PageSite final : public scripting::ScriptSite {
 public:
  PageSite(JSCContext* context, WebKitFrame* frame, std::shared_ptr<const std::vector<std::string>> origins);
  ~PageSite() override;

  // Whether the document may create components now (its frame still there, its origin listed).
  bool allowed() const;
  // The document's address ("" once its frame is gone).
  std::string documentUrl() const;

  bool mayCreate(const char* caller) override;
  void handlerFailed(JSCException* exception) override;

 private:
  GWeakRef frame_;
  std::shared_ptr<const std::vector<std::string>> origins_;
};

}  // namespace plumo
