/*
 * Checks UpdateLocal, UpdateLocalEx and RegisterReplaceFile against records as RecordInstall
 * leaves them in three registry keys. The LocalUpdate key maps each target path to its staged
 * file. The version key maps each file name to its version, plus TotalVersion. The register key
 * maps a path to a flag. Each test writes records and files with the RecordsTest helpers, calls
 * UpdateLocal, then reads back targets, staged files, keys, the local descriptor, the trace and
 * telemetry. A return of 1 means the product was applied; 0 means nothing was applied or there was
 * nothing to apply.
 */
#include "updatecontrol/install/local_update.h"

#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <stop_token>
#include <thread>

#include "records_fixture.h"

namespace kwoupgrade::test {

namespace {

using testsupport::fileExists;
using testsupport::readFile;

// Adds the helper that writes a complete set of records for three installed files, so each test
// can start from a known state.
class UpdateLocalTest : public RecordsTest {
 protected:
  // Records three files, a version key and a register key, as RecordInstall leaves them.
  void recordThree() {
    for (const char* name : {"a.dll", "b.dll", "c.dll"}) {
      auto [staged, target] = file(name);
      // The value name is the target and the text is the staged path, the "target=staged" form
      // that RecordInstallTest reads back.
      setText(kLocalUpdateKey, target, staged);
      // The version ends in the file's first letter, for example "1.0.0.a" for a.dll, so each
      // file's version can be told apart in the descriptor.
      setText(kVersionKey, name, std::string("1.0.0.") + name[0]);
    }
    // The unnamed value is a fourth entry in the key, so an untouched key reads back as 4 values,
    // not 3.
    setDword(kLocalUpdateKey, "", 0);
    setText(kVersionKey, "TotalVersion", "2.1.0.7");
  }
};

// With no keys at all, nothing is touched: no Update_Data.ini, no trace line and no telemetry
// within 100 ms.
TEST_F(UpdateLocalTest, WithoutRecordsReturnsZeroAndChangesNothing) {
  auto [staged, target] = file("a.dll");
  EXPECT_EQ(UpdateLocal(state, "http://127.0.0.1/player_update.ini"), 0);
  EXPECT_FALSE(fileExists(control + "Update_Data.ini"));
  EXPECT_EQ(readFile(target), "old a.dll");
  EXPECT_TRUE(fileExists(staged));
  EXPECT_EQ(ini("Global", "TotalVersion"), "2.0.0.0");
  EXPECT_EQ(trace.text(), "");
  EXPECT_TRUE(telemetryTags(100).empty());
}

TEST_F(UpdateLocalTest, OneTargetInUseKeepsTheWholeProductStaged) {
  struct Case {
    int16_t mode;
    std::size_t boxes;
  };
  // Mode 0 expects one message box and mode 1 none. The same fixture runs both cases, so
  // recordThree rewrites the same values and the recorded boxes are cleared first.
  for (const Case& c : {Case{0, 1}, Case{1, 0}}) {
    SCOPED_TRACE(c.mode);
    recordThree();
    site->boxes.clear();
    state.mode = c.mode;
    std::string b = app + "b.dll";
    // Holding b.dll open makes it count as in use, which stops every file from being replaced, not
    // just b.dll.
    FileHolder hold(b, FileHolder::How::Open);
    ASSERT_TRUE(hold.ready());

    EXPECT_EQ(UpdateLocal(state, ""), 0);

    for (const char* name : {"a.dll", "b.dll", "c.dll"}) {
      EXPECT_EQ(readFile(app + name), std::string("old ") + name);
      EXPECT_TRUE(fileExists(stage + name));
    }
    // Three records plus the unnamed value remain, so the next run can try again.
    EXPECT_EQ(values(kLocalUpdateKey).size(), 4u);
    EXPECT_EQ(values(kVersionKey).size(), 4u);
    // LastLocalUpdate is written even though nothing was applied, as whole seconds of the virtual
    // clock: kDefaultUnixMs / 1000.
    EXPECT_EQ(updateData("LastLocalUpdate"), std::to_string(platform::VirtualClock::kDefaultUnixMs / 1000));
    EXPECT_EQ(ini("Global", "TotalVersion"), "2.0.0.0");
    // Counts the trace line saying that opening b.dll failed: once in mode 0, twice in mode 1.
    EXPECT_EQ(trace.count("打开文件" + b + "失败"), c.mode == 0 ? 1 : 2);
    ASSERT_EQ(site->boxes.size(), c.boxes);
    if (c.boxes) {
      EXPECT_EQ(site->boxes[0].text, "覆盖文件'" + b + "'失败，\r\n请关闭IE等相关程序或者重启电脑后重试.");
      EXPECT_EQ(site->boxes[0].caption, "Veltra Sendral");
      EXPECT_EQ(site->boxes[0].buttons, ControlSite::Buttons::Ok);
    }
    auto tags = telemetryTags(2000);
    ASSERT_FALSE(tags.empty());
    // The first telemetry record carries tag 7 followed by the path of the file in use.
    EXPECT_EQ(tags[0], "upgradeinfo#7-" + b + "|");
  }
}

// A run told to stop while it puts files in place (Cancel gave up on it) takes no further
// step once the file at hand is done: the others stay staged and recorded, no telemetry goes
// out, the product version is not written; the next UpdateLocal finishes the product.
TEST_F(UpdateLocalTest, AStopBetweenFilesLeavesTheRestRecordedForTheNextUpdateLocal) {
  recordThree();
  // With auto-advance off, the worker's first timed wait inside the replacement blocks until the
  // clock is moved by hand.
  clock.setAutoAdvance(false);
  std::stop_source stop;
  state.stop = stop.get_token();
  std::atomic<long> result{-1};
  std::thread worker([&] { result = UpdateLocal(state, ""); });
  ASSERT_TRUE(clock.waitForBlocked(1));  // in the first file's replacement
  // The stop is requested while a.dll is being replaced, so that file finishes and no later file
  // is started.
  stop.request_stop();
  clock.setAutoAdvance(true);
  // Restoring auto-advance and moving the clock 1000 ms releases the blocked wait so the worker
  // can finish.
  clock.advance(1000);
  worker.join();

  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(readFile(app + "a.dll"), "new a.dll");
  for (const char* name : {"b.dll", "c.dll"}) {
    EXPECT_EQ(readFile(app + name), std::string("old ") + name);
    EXPECT_TRUE(fileExists(stage + name));
  }
  EXPECT_EQ(values(kLocalUpdateKey).size(), 4u);
  EXPECT_EQ(ini("Global", "TotalVersion"), "2.0.0.0");
  EXPECT_TRUE(telemetryTags(300).empty());

  // An empty token no longer asks for a stop, so this run applies b.dll and c.dll and writes
  // TotalVersion.
  state.stop = {};
  EXPECT_EQ(UpdateLocal(state, ""), 1);
  for (const char* name : {"a.dll", "b.dll", "c.dll"}) EXPECT_EQ(readFile(app + name), std::string("new ") + name);
  EXPECT_FALSE(keyExists(kLocalUpdateKey));
  EXPECT_EQ(ini("Global", "TotalVersion"), "2.1.0.7");
}

TEST_F(UpdateLocalTest, AnEmptyLocalUpdateKeyStillAppliesVersionAndRegistration) {
  std::string server = app + "player.so";
  // REGSERVER_WITH_EXPORT is a library built for this test. When the environment variable names a
  // file, it writes "register\n" there, which is what is checked below.
  ASSERT_TRUE(std::filesystem::copy_file(REGSERVER_WITH_EXPORT, server));
  std::string marker = dir.file("marker");
  ::setenv("KWO_REGSERVER_MARKER", marker.c_str(), 1);
  // Only the unnamed value is set, so no file records exist, yet the version and register keys are
  // still acted on.
  setDword(kLocalUpdateKey, "", 1);
  setText(kVersionKey, "TotalVersion", "2.1.0.7");
  setDword(kRegisterKey, server, 1);
  setDword(kRegisterKey, app + "missing.so", 1);  // not there: not registered
  setDword(kRegisterKey, app + "off.so", 0);

  EXPECT_EQ(UpdateLocal(state, ""), 1);
  ::unsetenv("KWO_REGSERVER_MARKER");

  EXPECT_FALSE(keyExists(kLocalUpdateKey));
  EXPECT_FALSE(keyExists(kVersionKey));
  EXPECT_FALSE(keyExists(kRegisterKey));
  EXPECT_EQ(ini("Global", "TotalVersion"), "2.1.0.7");
  EXPECT_EQ(readFile(marker), "register\n");
  // Two identical records arrive within 2000 ms, each with tag 0 and the new product version.
  EXPECT_EQ(telemetryTags(2000), std::vector<std::string>(2, "upgradeinfo#0|2.1.0.7"));
  EXPECT_FALSE(fileExists(control + "Update_Data.ini"));
}

TEST_F(UpdateLocalTest, ARecordWhoseStagedFileVanishedIsDroppedWithTheKey) {
  // Removing b.dll's staged file makes its record unusable. That record is dropped, while a.dll
  // and c.dll still go in and the product version is written.
  recordThree();
  ::unlink((stage + "b.dll").c_str());
  EXPECT_EQ(UpdateLocal(state, ""), 1);
  EXPECT_EQ(readFile(app + "a.dll"), "new a.dll");
  EXPECT_EQ(readFile(app + "b.dll"), "old b.dll");
  EXPECT_EQ(readFile(app + "c.dll"), "new c.dll");
  EXPECT_EQ(ini("File", "a.dll"), "1.0.0.a");
  // The missing file's version is not written, so the descriptor has no entry for it.
  EXPECT_EQ(ini("File", "b.dll"), "<none>");
  EXPECT_EQ(ini("File", "c.dll"), "1.0.0.c");
  EXPECT_EQ(ini("Global", "TotalVersion"), "2.1.0.7");
  EXPECT_FALSE(keyExists(kLocalUpdateKey));
  EXPECT_EQ(trace.count("拷贝文件" + stage + "a.dll To " + app + "a.dll 成功."), 1);
}

TEST_F(UpdateLocalTest, AFileThatCannotBeMovedIsScheduledAndTheRecordsStillGo) {
  // The target's folder cannot be made: a file stands where it should be.
  testsupport::writeFile(app + "plugins", "a file");
  // Only the staged file exists. The target sits under plugins/, which cannot be a folder because
  // a plain file has that name.
  auto [staged, unused] = file("a.dll", false);
  std::string target = app + "plugins/a.dll";
  setText(kLocalUpdateKey, target, staged);
  setText(kVersionKey, "a.dll", "1.0.0.1");

  EXPECT_EQ(UpdateLocal(state, ""), 1);
  // The failed move is traced, then the move is scheduled as a pending replacement. The staged
  // file stays as its source, and the version and records are still cleared.
  EXPECT_EQ(trace.count("拷贝文件" + staged + " To " + target + " 失败,改为重启自动拷贝."), 1);
  auto pending = platform::fs::listPendingReplacements();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].source, staged);
  EXPECT_EQ(pending[0].target, target);
  EXPECT_TRUE(fileExists(staged));
  EXPECT_EQ(ini("File", "a.dll"), "1.0.0.1");
  EXPECT_FALSE(keyExists(kLocalUpdateKey));
  (void)unused;
}

// Paths beyond Windows' 260 characters are ordinary here: a record with a long target or a
// long staged path is applied like any other, and so is every record after it.
TEST_F(UpdateLocalTest, LongPathsAreApplied) {
  auto [stagedA, a] = file("a.dll");
  auto [stagedC, c] = file("c.dll");
  auto [stagedD, d] = file("d.dll");
  // Two 200-character path parts give a staged path of over 400 characters. Under its own record,
  // the d.dll target receives its text "long".
  std::string longStaged = stage + std::string(200, 'x') + "/" + std::string(200, 'y');
  std::filesystem::create_directories(longStaged.substr(0, longStaged.rfind('/')));
  testsupport::writeFile(longStaged, "long");
  std::string deepFolder = app;
  // Sixty "dir4/" parts add 300 characters, so the target path passes 300 characters, as the
  // assertion below checks.
  for (int i = 0; i < 60; ++i) deepFolder += "dir4/";
  std::filesystem::create_directories(deepFolder);
  std::string longTarget = deepFolder + "e.dll";
  testsupport::writeFile(longTarget, "old e.dll");
  auto [stagedE, unusedE] = file("e.dll", false);
  ASSERT_GT(longTarget.size(), 300u);
  // The long records are placed before and between the ordinary ones, so each ordinary record both
  // precedes and follows a long one.
  setText(kLocalUpdateKey, d, longStaged);
  setText(kLocalUpdateKey, a, stagedA);
  setText(kLocalUpdateKey, longTarget, stagedE);
  setText(kLocalUpdateKey, c, stagedC);
  setText(kVersionKey, "TotalVersion", "3.0.0.0");

  EXPECT_EQ(UpdateLocal(state, ""), 1);
  EXPECT_EQ(readFile(a), "new a.dll");
  EXPECT_EQ(readFile(c), "new c.dll");
  EXPECT_EQ(readFile(d), "long");
  EXPECT_EQ(readFile(longTarget), "new e.dll");
  EXPECT_EQ(ini("Global", "TotalVersion"), "3.0.0.0");
  EXPECT_FALSE(keyExists(kLocalUpdateKey));
  (void)unusedE;
}

// A record that cannot be read whole (a name or a staged path beyond the platform's longest
// path) applies nothing: every record, file and version stays, and the trace says why.
TEST_F(UpdateLocalTest, AnUnreadableRecordAppliesNothing) {
  // The same checks run twice: once with an over-long value name and once with an over-long staged
  // path.
  for (bool longName : {true, false}) {
    SCOPED_TRACE(longName ? "name beyond PATH_MAX" : "staged path beyond PATH_MAX");
    auto [stagedA, a] = file("a.dll");
    auto [stagedC, c] = file("c.dll");
    // Searching the trace only past this offset keeps the first iteration's message from
    // satisfying the second.
    std::size_t traceBefore = trace.text().size();
    setText(kLocalUpdateKey, a, stagedA);
    if (longName)
      setText(kLocalUpdateKey, app + std::string(PATH_MAX, 'n'), stagedC);
    else
      setText(kLocalUpdateKey, app + "b.dll", stage + std::string(PATH_MAX, 's'));
    setText(kLocalUpdateKey, c, stagedC);
    setText(kVersionKey, "TotalVersion", "3.0.0.0");

    // Even a.dll, whose record comes before the bad one, is left alone: the whole set is refused.
    EXPECT_EQ(UpdateLocal(state, ""), 0);
    EXPECT_EQ(readFile(a), "old a.dll");
    EXPECT_EQ(readFile(c), "old c.dll");
    EXPECT_EQ(ini("Global", "TotalVersion"), "2.0.0.0");
    EXPECT_TRUE(keyExists(kLocalUpdateKey));
    EXPECT_TRUE(keyExists(kVersionKey));
    EXPECT_NE(trace.text().find("读取安装记录", traceBefore), std::string::npos);
    // Deleting both keys lets the next iteration start with no records left over.
    reg::deleteKeyTree(reg::Hive::LocalMachine, kLocalUpdateKey);
    reg::deleteKeyTree(reg::Hive::LocalMachine, kVersionKey);
  }
}

TEST_F(UpdateLocalTest, AnEmptyLocalPathIsTakenFromTheUrlInTheControlFolder) {
  std::string controlIni = control + "player_update.ini";
  // With no local path, the descriptor is written in the control folder, under the last part of
  // the URL, which here is separated by backslashes.
  state.localIniPath.clear();
  setDword(kLocalUpdateKey, "", 0);
  setText(kVersionKey, "TotalVersion", "3.0.0.1");
  EXPECT_EQ(UpdateLocal(state, "http:\\\\127.0.0.1\\upd\\player_update.ini"), 1);
  EXPECT_EQ(platform::ini::readString(controlIni, "Global", "TotalVersion"), "3.0.0.1");
  // The path is worked out for this call only and is not stored in the state.
  EXPECT_EQ(state.localIniPath, "");
}

TEST_F(UpdateLocalTest, UpdateLocalExKeepsItsPathForLaterCalls) {
  std::string otherIni = app + "other_update.ini";
  // A non-empty install list shows that UpdateLocalEx clears it.
  state.installList = {{"x", "y"}};
  const char* otherKey = "Software\\Firmco\\version\\other_update.ini";
  // The keys are named after the other descriptor's file name, not player_update.ini.
  setDword("Software\\Firmco\\LocalUpdate\\other_update.ini", "", 0);
  setText(otherKey, "TotalVersion", "4.0.0.0");

  EXPECT_EQ(UpdateLocalEx(state, otherIni, "ignored"), 1);
  EXPECT_TRUE(state.installList.empty());
  EXPECT_EQ(state.localIniPath, otherIni);
  EXPECT_EQ(platform::ini::readString(otherIni, "Global", "TotalVersion"), "4.0.0.0");
  // The next UpdateLocal looks at the other product's records (none left).
  recordThree();
  EXPECT_EQ(UpdateLocal(state, ""), 0);
  EXPECT_TRUE(keyExists(kLocalUpdateKey));
}

TEST_F(UpdateLocalTest, RegisterReplaceFileDoesNothing) {
  recordThree();
  // Both calls return 0, even with a negative third argument, and the records and files stay as
  // they were.
  EXPECT_EQ(RegisterReplaceFile(state, "http://127.0.0.1/player_update.ini", 1), 0);
  EXPECT_EQ(RegisterReplaceFile(state, "", -5), 0);
  EXPECT_EQ(values(kLocalUpdateKey).size(), 4u);
  EXPECT_EQ(readFile(app + "a.dll"), "old a.dll");
}

}  // namespace

}  // namespace kwoupgrade::test
