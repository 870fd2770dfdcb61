// kwoadm pending: the replacements scheduled for the next restart. "apply" is what the restart
// does on Windows; run it when the machine or the product starts.
#include <cstdio>

#include "commands.h"
#include "platform/fs/pending_replacements.h"
#include "platform/registry/registry.h"

namespace kwoadm {
namespace {

// Given to the registration as this command's help text. It spells out the line formats that list
// and apply print below, so a change to those printf formats must be made here too.
const char kUsage[] =
    "usage: kwoadm pending list\n"
    "       kwoadm pending apply\n"
    "\n"
    "list   prints each scheduled replacement as SOURCE<TAB>TARGET, in order (an empty TARGET\n"
    "       deletes SOURCE)\n"
    "apply  carries them out in order and empties the list; prints one line per entry:\n"
    "       ok<TAB>SOURCE<TAB>TARGET[<TAB>REMARK] or failed<TAB>SOURCE<TAB>TARGET<TAB>REASON.\n"
    "       Failed entries are dropped, as at a Windows restart. Exit 1 when any failed.\n"
    "\n"
    "The list is kept in the registry store ($KWO_REGISTRY).\n";

int list() {
  bool ok = false;
  // The entries are printed only when listPendingReplacements reports ok. An empty list with ok
  // true prints nothing and still exits kOk.
  auto entries = platform::fs::listPendingReplacements(&ok);
  if (!ok) {
    std::fprintf(stderr, "kwoadm pending: cannot read the registry store %s\n",
                 platform::registry::storePath().c_str());
    return kFailed;
  }
  // An entry with an empty target prints as SOURCE, a tab and nothing, which the usage text reads
  // as a deletion of SOURCE.
  for (const auto& e : entries) std::printf("%s\t%s\n", e.source.c_str(), e.target.c_str());
  return kOk;
}

int apply() {
  auto report = platform::fs::applyPendingReplacements();
  // Checked first, so an unreadable store fails before any outcome line is printed.
  if (!report.listRead) {
    std::fprintf(stderr, "kwoadm pending: cannot read the registry store %s\n",
                 platform::registry::storePath().c_str());
    return kFailed;
  }
  // Checked before the outcomes, so when the list cannot be emptied no outcome line is printed and
  // the command fails. The message tells the user nothing was done.
  if (!report.listCleared) {
    std::fprintf(stderr, "kwoadm pending: cannot empty the list in %s (no rights?); nothing was done\n",
                 platform::registry::storePath().c_str());
    return kFailed;
  }
  // Every outcome is printed even after a failure. One failed entry turns the exit status to
  // kFailed, and an empty outcome list exits kOk.
  bool allOk = true;
  for (const auto& o : report.outcomes) {
    std::printf("%s\t%s\t%s", o.ok ? "ok" : "failed", o.entry.source.c_str(), o.entry.target.c_str());
    // The fourth column appears only when there is a message, so ok lines carry three or four
    // tab-separated fields.
    if (!o.message.empty()) std::printf("\t%s", o.message.c_str());
    std::printf("\n");
    allOk = allOk && o.ok;
  }
  return allOk ? kOk : kFailed;
}

int run(const std::vector<std::string>& args) {
  // Exactly one word is accepted. No word and extra words get different usage messages.
  if (args.size() != 1) return usageError("pending", args.empty() ? "missing sub-command" : "too many arguments");
  if (args[0] == "list") return list();
  if (args[0] == "apply") return apply();
  return usageError("pending", "unknown sub-command '" + args[0] + "'");
}

// Binds the name "pending", its one-line summary, kUsage and run together as this command.
const CommandRegistration registration{
    {"pending", "list or carry out the replacements scheduled for the next restart", kUsage, run}};

}  // namespace
}  // namespace kwoadm
