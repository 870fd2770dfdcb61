// GetMacID over fake adapter lists; GetHDID over identify blocks handed out by a fake set of
// disks, and the real disks of the machine the test runs on.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/net/adapters.h"
#include "updatecontrol/system/machine_ids.h"

namespace kwoupgrade::test {

namespace {

// Only the name and address are set, since the cases differ by address alone.
platform::NetworkAdapter adapter(std::array<uint8_t, 6> address) {
  platform::NetworkAdapter a;
  a.name = "eth";
  a.address = address;
  return a;
}

class GetMacIdTest : public ::testing::Test {
 protected:
  // Clears the fake adapter source so it does not outlast the test.
  void TearDown() override { platform::setAdapterSourceForTesting(nullptr); }
  // The lambda keeps its own copies. It always fills the list, even when it reports failure, so
  // the "cannot be read" case checks that a filled list is ignored when ok is false.
  void fake(bool ok, std::vector<platform::NetworkAdapter> list) {
    platform::setAdapterSourceForTesting([ok, list](std::vector<platform::NetworkAdapter>& out) {
      out = list;
      return ok;
    });
  }
};

// The result is twelve lower-case hex digits with no separators. Excluded addresses, whatever
// their letter case, are skipped, and the first remaining adapter wins. If every adapter is
// excluded, the last one listed is used. A failed read or an empty list gives "".
TEST_F(GetMacIdTest, PicksTheFirstAdapterNotExcluded) {
  const auto real = adapter({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});
  const auto vmnet1 = adapter({0x00, 0x50, 0x56, 0xC0, 0x00, 0x01});  // listed in upper case
  const auto vmnet8 = adapter({0x00, 0x50, 0x56, 0xc0, 0x00, 0x08});
  const auto dialUp = adapter({0x02, 0x50, 0xF2, 0x3D, 0x00, 0x01});  // listed in lower case
  const auto zero = adapter({0, 0, 0, 0, 0, 0});
  const auto other = adapter({0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF});
  struct Case {
    const char* what;
    bool ok;
    std::vector<platform::NetworkAdapter> list;
    std::string expected;
  } cases[] = {
      {"list cannot be read", false, {real}, ""},
      {"no adapter", true, {}, ""},
      {"one real adapter, lower-case text", true, {real}, "001a2b3c4d5e"},
      {"excluded ones before the real one", true, {vmnet8, dialUp, zero, real, other}, "001a2b3c4d5e"},
      {"first real one wins", true, {other, real}, "aabbccddeeff"},
      {"all excluded: the last one", true, {vmnet1, zero, vmnet8}, "005056c00008"},
      {"only one, excluded", true, {dialUp}, "0250f23d0001"},
  };
  for (const auto& c : cases) {
    // The fake is reinstalled for each case, so each GetMacID call sees only that case's list.
    fake(c.ok, c.list);
    EXPECT_EQ(GetMacID(), c.expected) << c.what;
  }
}

TEST_F(GetMacIdTest, AnExceptionWhileReadingGivesTheEmptyText) {
  platform::setAdapterSourceForTesting(
      [](std::vector<platform::NetworkAdapter>&) -> bool { throw std::runtime_error("adapter list"); });
  // The exception is expected to end in the empty text rather than escape GetMacID.
  EXPECT_EQ(GetMacID(), "");
}

// Identify data as a drive delivers it: each text field in 16-bit words whose two bytes hold
// the characters in reverse order, padded with spaces.
void putDriveText(IdentifyBlock& block, std::size_t offset, std::size_t length, const std::string& readable) {
  // Every length used here (20, 8, 40) is even, so padded[i + 1] stays within range. For example,
  // "AB" is stored as 'B', 'A'.
  std::string padded = readable;
  padded.resize(length, ' ');
  for (std::size_t i = 0; i < length; i += 2) {
    block[offset + i] = static_cast<uint8_t>(padded[i + 1]);
    block[offset + i + 1] = static_cast<uint8_t>(padded[i]);
  }
}

// Serial goes at offset 20 (20 bytes), firmware at 46 (8 bytes) and model at 54 (40 bytes).
IdentifyBlock disk(const std::string& serial, const std::string& model) {
  IdentifyBlock block{};
  block[0] = 0x40;  // a fixed ATA disk
  putDriveText(block, 20, 20, serial);
  putDriveText(block, 46, 8, "1.00");
  putDriveText(block, 54, 40, model);
  return block;
}

// What the two disks below give: drive byte order, trailing spaces gone, leading ones kept.
const char* const kDiskA = "    BADCFEHGJILKNMPO" "TS530014A8 S";
const char* const kDiskB = "ZY9X" "DW CDW0500AAXK -";

// diskA's serial begins with four spaces, which survive into kDiskA. The expected texts are serial
// then model, each as the word-swapped bytes with trailing padding removed.
IdentifyBlock diskA() { return disk("    ABCDEFGHIJKLMNOP", "ST3500418AS"); }
IdentifyBlock diskB() { return disk("YZX9", "WDC WD5000AAKX-"); }

// Answers from the two maps and records every query in order, so the tests can check which drives
// and ports GetHDID tried.
class FakeDisks : public DiskIdentify {
 public:
  std::map<int, IdentifyBlock> drives;
  std::map<std::pair<int, int>, IdentifyBlock> targets;
  std::vector<int> drivesAsked;
  std::vector<std::pair<int, int>> targetsAsked;

  bool physicalDrive(int drive, IdentifyBlock& block) override {
    drivesAsked.push_back(drive);
    auto it = drives.find(drive);
    if (it == drives.end()) return false;
    block = it->second;
    return true;
  }
  bool scsiTarget(int port, int target, IdentifyBlock& block) override {
    targetsAsked.push_back({port, target});
    auto it = targets.find({port, target});
    if (it == targets.end()) return false;
    block = it->second;
    return true;
  }
};

TEST(GetHdidTest, PhysicalDrivesGiveSerialAndModelInDriveOrder) {
  FakeDisks disks;
  disks.drives[0] = diskA();
  disks.drives[2] = diskB();
  disks.targets[{0, 0}] = disk("SCSI", "NOT ASKED");
  EXPECT_EQ(GetHDID(disks), std::string(kDiskA) + kDiskB);
  // All four drives are asked even though drives 1 and 3 do not answer and drive 0 already has.
  // Missing drives add nothing.
  EXPECT_EQ(disks.drivesAsked, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(disks.targetsAsked.empty()) << "a drive answered: the SCSI ports are not asked";
}

// No physical drive answers, so ports 0 and 1 with targets 0 and 1 are asked in that order. The
// text follows target order, which gives B then A.
TEST(GetHdidTest, ScsiTargetsOnlyWhenNoDriveAnswered) {
  FakeDisks disks;
  IdentifyBlock noModel = disk("EMPTYMODEL", "");
  // Target {0,1} then adds nothing at all, its serial included.
  noModel[54] = 0;  // a model field starting with a zero byte counts as no answer
  disks.targets[{0, 1}] = noModel;
  disks.targets[{1, 0}] = diskB();
  disks.targets[{1, 1}] = diskA();
  EXPECT_EQ(GetHDID(disks), std::string(kDiskB) + kDiskA);
  EXPECT_EQ(disks.drivesAsked, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(disks.targetsAsked, (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {1, 0}, {1, 1}}));
}

TEST(GetHdidTest, NothingAnsweringGivesTheEmptyText) {
  FakeDisks disks;
  EXPECT_EQ(GetHDID(disks), "");
  // Without any answer, every one of the four SCSI targets is still asked.
  EXPECT_EQ(disks.targetsAsked.size(), 4u);
}

TEST(GetHdidTest, FieldsMadeOfSpacesOrCutByAZeroByte) {
  struct Case {
    const char* what;
    IdentifyBlock first;
    std::optional<IdentifyBlock> second;
    std::string expected;
  } cases[] = {
      {"blank serial and model add nothing", disk("", ""), diskB(), kDiskB},
      {"a zero byte ends the text there", disk(std::string("AB\0D", 4), "MODEL"), diskB(), "BAD"},
      {"code page 936 bytes become their characters", disk("\xe3\xc4\xc3\xba", "X"), std::nullopt,
       "你好 X"},
      {"a byte that is no code page 936 text becomes U+FFFD", disk("\xff" "A", ""), std::nullopt, "A\xef\xbf\xbd"},
  };
  for (auto& c : cases) {
    FakeDisks disks;
    disks.drives[0] = c.first;
    if (c.second) disks.drives[1] = *c.second;
    EXPECT_EQ(GetHDID(disks), c.expected) << c.what;
  }
}

// Before each disk the walk checks whether the current length plus 20 is above the limit. With
// pieceA at 32 bytes, 980 grows to 1012, and 1012 plus 20 is 1032, so the second disk is skipped.
TEST(GetHdidTest, TheWalkStopsOnceTheLengthPlus20PassesTheLimit) {
  const std::string pieceA = kDiskA;
  struct Case {
    std::size_t filled;
    bool added;
    std::size_t length;
  } cases[] = {
      {1004, true, 1004 + pieceA.size()},  // 1004 + 20 is not above 1024: appended whole
      {1005, false, 1005},                 // above: nothing more
      {980, true, 980 + pieceA.size()},    // the first disk fits, the second no longer does
      {0, true, pieceA.size() + std::string(kDiskB).size()},
  };
  for (const auto& c : cases) {
    // Physical drives 0 and 3 and SCSI targets {0,0} and {1,1} follow the same limit rule.
    for (bool scsi : {false, true}) {
      FakeDisks disks;
      if (scsi) {
        disks.targets[{0, 0}] = diskA();
        disks.targets[{1, 1}] = diskB();
      } else {
        disks.drives[0] = diskA();
        disks.drives[3] = diskB();
      }
      std::string buffer(c.filled, 'x');
      // Appends to buffer in place, and the return value tells whether anything was added.
      bool added = scsi ? ReadScsiDriveIds(disks, buffer, kDiskIdLimit) : ReadPhysicalDriveIds(disks, buffer, kDiskIdLimit);
      EXPECT_EQ(added, c.added) << c.filled << (scsi ? " scsi" : " physical");
      EXPECT_EQ(buffer.size(), c.length) << c.filled << (scsi ? " scsi" : " physical");
      if (c.added) {
        // The first disk's text starts right where the prefilled text ended.
        EXPECT_EQ(buffer.substr(c.filled, pieceA.size()), pieceA);
      }
    }
  }
}

// The machine's own disks: whatever they are, the call returns; a machine without SCSI-class
// disks (virtio, as in a virtual machine) gives the empty text.
TEST(GetHdidTest, RealDisksOfThisMachine) {
  bool anyScsiDisk = false;
  // /dev/sda through /dev/sdd, or a non-empty /sys/class/scsi_disk, count as having SCSI-class
  // disks.
  for (char c = 'a'; c <= 'd'; ++c) anyScsiDisk |= std::filesystem::exists(std::string("/dev/sd") + c);
  std::error_code ec;
  // The error_code overloads return false instead of throwing when the folder is missing.
  anyScsiDisk |= std::filesystem::exists("/sys/class/scsi_disk", ec) && !std::filesystem::is_empty("/sys/class/scsi_disk", ec);
  std::string id = GetHDID();
  if (!anyScsiDisk) {
    EXPECT_EQ(id, "");
  } else {
    EXPECT_LE(id.size(), 4 * 3 * 60u) << "at most four disks of 60 bytes, each byte at most 3 in UTF-8";
  }
}

}  // namespace

}  // namespace kwoupgrade::test
