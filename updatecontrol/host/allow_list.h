// The hosts an update run may take its remote descriptor from.
//
// Five entries, tested in order, configured in "KwoUpgrade.conf" beside the control's own
// file (the file that also names the log servers). Every key is optional:
//
//   [AllowList]
//   Maker1=.tovix.example     ; the maker's first domain: hosts below it
//   Maker2=.firmco.example    ; the maker's second domain
//   Maker3=.veltra.example    ; the maker's third domain
//   Loopback=localhost        ; the loopback host name
//   Portal=plumo.example      ; the portal's domain: itself and the hosts below it
//
// A missing file, key or empty value gives the default shown. An entry that starts with '.'
// accepts only hosts below that domain, never the domain itself; an entry without one accepts
// the name itself and the hosts below it. Names compare without regard to case. The file is
// read anew for every Update.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "updatecontrol/config/control_config.h"

namespace kwoupgrade {

struct AllowList {
  AllowListEntries entries{".tovix.example", ".firmco.example", ".veltra.example", "localhost",
                                     "plumo.example"};

  // The configuration in `controlFolder` (ending in '/') + "KwoUpgrade.conf".
  static AllowList load(const std::string& controlFolder);

  // The URL's host passes one of the entries.
  bool allows(std::string_view url) const;
};

// The host a descriptor URL names, in lower case, or nothing when the URL is not acceptable:
// '\' counts as '/'; the host is the text after the first "://" (or from the start when there
// is none) up to the next '/', which must be there. A '?' or '#' before that '/', a port, user
// information, an empty label or a character that no host name holds refuse the URL; so does
// a host other than the one the downloader would contact.
std::optional<std::string> DescriptorUrlHost(std::string_view url);

// Whether `url`'s host passes `entry` (see above).
bool CheckUrlAllowed(std::string_view url, std::string_view entry);

}  // namespace kwoupgrade
