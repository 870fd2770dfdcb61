// kwoadm publish: what an update server serves for a product, built from the product's files
// laid out as installed.
//
// Every file below the release folder becomes a module: its [Add] key is its file name, its
// SubPath the folders between, its version the file's version block (as `kwoadm ver` reads it)
// or, for a file without one, the published version. Type is 1 for every module, so the
// release folder mirrors the product's folder, the one holding its local descriptor; a module
// named with --control-folder gets Type 0 and goes below the control's folder instead, with the
// same SubPath. Each new or changed module is packed into its own MSZIP cabinet
// "<name>_<version>.cab" in the output folder, named by its Url under the base URL, and its
// section gets the cabinet's Sha256. Packages are written before the descriptor, and old ones
// are left in place, so a control that fetched the old descriptor still finds its packages.
//
// Against a previous descriptor: a module whose file, SubPath, Type and reg are the same as
// in the previous package keeps its [Add] version, section and package (copied into the
// output folder when that is another). [Global] keys other than TotalVersion and MinVersion,
// and every section that is not a module's, are carried over; MinVersion comes from the option,
// else from the previous descriptor.
#pragma once

#include <string>
#include <vector>

#include "release_descriptor.h"

namespace kwoadm {

struct PublishOptions {
  std::string releaseFolder;
  std::string outFolder;
  std::string descriptorName;
  std::string baseUrl;
  std::string version;
  std::string minVersion;                    // "" none given
  std::string previous;                      // "" none
  std::string signingKey;                    // PREFIX.key, "" to publish unsigned
  IniLines globals;                          // [Global] keys to set; an empty value removes one
  std::vector<std::string> registered;       // release paths whose module gets reg=1
  std::vector<std::string> inControlFolder;  // release paths whose module gets Type=0
};

struct PublishedModule {
  enum class Kind { New, Changed, Unchanged };
  Kind kind = Kind::New;
  std::string relative;  // below the release folder
  std::string version;
  std::string package;  // the cabinet's file name in the output folder
};

struct PublishReport {
  std::vector<PublishedModule> modules;  // in [Add] order
  std::vector<std::string> dropped;      // keys of the previous descriptor with no file any more
  std::string descriptor;                // the path written
  std::string signature;                 // the signature written, "" when unsigned
  std::string publicKey;                 // the signing key's public half
  bool staleSignatureRemoved = false;    // an unsigned publish removed an old signature
};

enum class PublishStatus {
  Published,
  BadOptions,  // `error` says which; nothing was written
  Failed,      // `error` says why; the descriptor was not replaced
};

PublishStatus Publish(const PublishOptions& options, PublishReport& report, std::string& error);

}  // namespace kwoadm
