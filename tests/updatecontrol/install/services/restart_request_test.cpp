// The restart helper gets the run's request on its command line: whatever the page gave (blanks,
// quotes, leading dashes, empty paths) comes back unchanged, and a command line that is not a
// whole request is refused.
#include "updatecontrol/install/restart_request.h"

#include <gtest/gtest.h>

namespace kwoupgrade::test {

namespace {

// A request whose paths contain blanks, used as the valid starting point for every case.
RestartRequest sample() {
  RestartRequest r;
  r.controlFolder = "/opt/kwo control/";
  r.controlFile = "/opt/kwo control/KwoUpgrade.ocx";
  r.hostExecutable = "/usr/lib/plumo/WebKitWebProcess";
  r.hostProcess = 4242;
  r.program = "/opt/Veltra Player/plumo";
  r.localIniPath = "/opt/Veltra Player/player_update.ini";
  r.remoteIniUrl = "http://update.tovix.example/player_update.ini";
  r.mode = 2;
  return r;
}

TEST(RestartRequest, EveryFieldComesBackAsGiven) {
  // Four copies of the sample, each changed differently below.
  std::vector<RestartRequest> requests(4, sample());
  requests[1].localIniPath = "";  // UpdateLocal then goes by the URL
  // Values that look like option names must still come back as values.
  requests[2].program = "--mode";
  requests[2].remoteIniUrl = "--host-process";
  // Quotes, a shell expansion, non-ASCII text and a negative mode must all come back unchanged.
  requests[3].program = "\"/opt/Veltra Player/plumo\" -x 'a b' $(id) 升级";
  requests[3].localIniPath = "relative/player_update.ini";
  requests[3].mode = -1;
  for (const RestartRequest& r : requests) {
    // Each request must survive being turned into arguments and parsed back, and compare equal to
    // the original.
    std::optional<RestartRequest> back = ParseRestartHelperArguments(RestartHelperArguments(r));
    ASSERT_TRUE(back.has_value()) << r.program;
    EXPECT_EQ(*back, r) << r.program;
  }
}

TEST(RestartRequest, ACommandLineThatIsNoWholeRequestIsRefused) {
  const std::vector<std::string> good = RestartHelperArguments(sample());
  // Arguments come in option/value pairs, so stepping by two and replacing the value after a
  // matching option gives a copy that differs in one field.
  auto changed = [&good](const std::string& option, const std::string& value) {
    std::vector<std::string> args = good;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2)
      if (args[i] == option) args[i + 1] = value;
    return args;
  };
  // Leaves out the whole pair for the given option.
  auto without = [&good](const std::string& option) {
    std::vector<std::string> args;
    for (std::size_t i = 0; i + 1 < good.size(); i += 2)
      if (good[i] != option) args.insert(args.end(), {good[i], good[i + 1]});
    return args;
  };
  std::vector<std::string> extra = good;
  extra.insert(extra.end(), {"--shell", "/bin/sh"});
  std::vector<std::string> repeated = good;
  repeated.insert(repeated.end(), {"--program", "/bin/sh"});
  // A trailing option with no value makes the argument count odd.
  std::vector<std::string> odd = good;
  odd.push_back("--mode");

  struct Case {
    const char* why;
    std::vector<std::string> args;
  } cases[] = {
      {"nothing", {}},
      {"an unknown option", extra},
      {"a field twice", repeated},
      {"an option without its value", odd},
      {"no program", without("--program")},
      {"no URL", without("--remote")},
      {"an empty program", changed("--program", "")},
      {"a process id that is no number", changed("--host-process", "12a")},
      {"no process", changed("--host-process", "0")},
      {"a mode that is no number", changed("--mode", "")},
      {"a mode beyond 16 bits", changed("--mode", "70000")},
      {"a relative control folder", changed("--control-folder", "control/")},
      {"a relative host program", changed("--host", "kwohost")},
  };
  // Every case must be refused outright, with no partly filled request returned.
  for (const Case& c : cases) EXPECT_FALSE(ParseRestartHelperArguments(c.args).has_value()) << c.why;
}

}  // namespace

}  // namespace kwoupgrade::test
