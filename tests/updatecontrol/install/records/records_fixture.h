// A product with a control folder, a local descriptor, a staging folder and installed files,
// a private registry store, the trace file on, a recording site and a telemetry capture.
#pragma once

#include <gtest/gtest.h>

#include "tests/updatecontrol/install/support/install_fixture.h"
#include "platform/fs/pending_replacements.h"
#include "platform/ini/ini.h"
#include "platform/registry/registry.h"
#include "platform/time/virtual_clock.h"

namespace kwoupgrade::test {

namespace reg = platform::registry;

inline constexpr const char* kLocalUpdateKey = "Software\\Firmco\\LocalUpdate\\player_update.ini";
inline constexpr const char* kVersionKey = "Software\\Firmco\\version\\player_update.ini";
inline constexpr const char* kRegisterKey = "Software\\Firmco\\RegisterFile\\player_update.ini";

class RecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setClock(&clock);
    control = dir.file("control/");
    app = dir.file("app/");
    stage = control + "MyTemp/player_update/";
    for (const auto& f : {control, app, control + "MyTemp/", stage}) ::mkdir(f.c_str(), 0755);
    localIni = app + "player_update.ini";
    testsupport::writeFile(localIni, "[Global]\r\nTotalVersion=2.0.0.0\r\n[Config]\r\nmini=run\r\n");
    state.localIniPath = localIni;
    state.controlFolder = control;
    state.iniFolder = app;
    state.site = site;
    state.log = makeUpdateLog(control);
  }
  void TearDown() override {
    state.log.reset();  // ends a log thread still running before the clock goes
    platform::setClock(nullptr);
  }

  // A staged file and an installed target of the same name.
  std::pair<std::string, std::string> file(const std::string& name, bool installed = true) {
    testsupport::writeFile(stage + name, "new " + name);
    if (installed) testsupport::writeFile(app + name, "old " + name);
    return {stage + name, app + name};
  }

  static bool keyExists(const char* path) {
    reg::Key key;
    return reg::Key::open(reg::Hive::LocalMachine, path, reg::Access::Query, key) == reg::kSuccess;
  }
  // Every value of a key as "name=text" or "name=#dword", in order.
  static std::vector<std::string> values(const char* path) {
    std::vector<std::string> out;
    reg::Key key;
    if (reg::Key::open(reg::Hive::LocalMachine, path, reg::Access::Query, key) != reg::kSuccess) return out;
    reg::Value v;
    for (uint32_t i = 0; key.enumValue(i, v) == reg::kSuccess; ++i)
      out.push_back(v.name + "=" + (v.type == reg::Type::DWord ? "#" + std::to_string(v.dword) : v.text));
    return out;
  }
  static void setText(const char* path, const std::string& name, const std::string& text) {
    reg::Key key;
    ASSERT_EQ(reg::Key::create(reg::Hive::LocalMachine, path, reg::Access::Full, key), reg::kSuccess);
    ASSERT_EQ(key.setString(name, text), reg::kSuccess);
  }
  static void setDword(const char* path, const std::string& name, uint32_t value) {
    reg::Key key;
    ASSERT_EQ(reg::Key::create(reg::Hive::LocalMachine, path, reg::Access::Full, key), reg::kSuccess);
    ASSERT_EQ(key.setDword(name, value), reg::kSuccess);
  }
  std::string ini(const std::string& section, const std::string& key, const std::string& def = "<none>") {
    return platform::ini::readString(localIni, section, key, def);
  }
  std::string updateData(const std::string& section) {
    return platform::ini::readString(control + "Update_Data.ini", section, "player_update.ini", "<none>");
  }
  // The tags ("upgradeinfo#...") and extra texts of the records received.
  std::vector<std::string> telemetryTags(int waitMs) {
    std::vector<std::string> tags;
    for (const auto& fields : telemetry.records(waitMs))
      if (fields.size() > 3) tags.push_back(fields[1] + "|" + fields[3]);
    return tags;
  }

  testsupport::TempDir dir;
  platform::VirtualClock clock;
  PrivateRegistry registry;
  TraceCapture trace{dir.path()};
  std::shared_ptr<RecordingSite> site = std::make_shared<RecordingSite>();
  std::string control, app, stage, localIni;
  // Its KwoUpgrade.conf goes into the control folder, made here already.
  TelemetryCapture telemetry{makeControlFolder()};
  UpdateControlState state;

 private:
  std::string makeControlFolder() {
    std::string folder = dir.file("control/");
    ::mkdir(folder.c_str(), 0755);
    return folder;
  }
};

}  // namespace kwoupgrade::test
