// The file operations that put downloaded files in place: cleaning leftover temporary files
// out of a staging folder, a throttled copy, a move that replaces its target, and putting one
// staged file in place with a replacement at the next restart as the fallback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

namespace kwoupgrade {

// Size of one chunk of CopyFileThrottled, and the longest pause after a chunk.
inline constexpr std::size_t kCopyChunkBytes = 2097152;
inline constexpr uint32_t kCopyMaxPauseMs = 50;
// How long MoveFileReplacing pauses before it replaces its target, as the original waited
// after deleting it; here the target stays whole through the pause.
inline constexpr uint32_t kDeleteSettleMs = 100;
// The name pattern of CopyFileThrottled's temporary copies beside their targets.
inline constexpr const char* kCopyTempPattern = "~kwocopy.*.tmp";

// Deletes the files of `folder` (not recursive) whose names match "~*.tmp"; folders and
// failures to delete are left alone.
void CleanStagingFolder(const std::string& folder);

// Copies `source` onto `target` in chunks of 2 MiB, pausing after each chunk for half the time
// it took (at most 50 ms, through platform::sleepFor) so a large copy leaves disk time to
// others. The bytes go to a temporary file beside the target that is renamed onto it only when
// complete, so a copy that fails part way leaves the old target (or none) and no partial file.
// An existing target keeps its permission bits. A missing source fails (nothing is created).
bool CopyFileThrottled(const std::string& source, const std::string& target, std::stop_token stop = {});

// Puts `source` at `target`, replacing the target. The target's folder is created when
// missing. Across filesystems: CopyFileThrottled, then the source is deleted. On one
// filesystem: a target in use by a process is not replaced (false); otherwise, after a pause
// of 100 ms, one rename(2) replaces the target,
// so at every moment the target is entirely old or entirely new, never missing. True when the
// source now stands at the target path.
bool MoveFileReplacing(const std::string& source, const std::string& target, std::stop_token stop = {});

// Deletes the temporary copies (kCopyTempPattern) a copy killed part way left in `folder`.
void RemoveStrayCopies(const std::string& folder);

// One install-list entry, as UpdateLocal puts it in place: nothing when the staged file is
// gone; stray copies of an interrupted earlier copy are removed from the target's folder;
// MoveFileReplacing with the trace line "拷贝文件%s To %s 成功.", or, when that fails,
// the trace line "拷贝文件%s To %s 失败,改为重启自动拷贝." and the replacement scheduled for
// the next restart (whether scheduling worked is not looked at).
void PutStagedFileInPlace(const std::string& staged, const std::string& target, std::stop_token stop = {});

// The file name of a path: the text after its last '/' or '\'.
std::string FileNameOf(std::string_view path);

// "IbxUpgrade.exe" or "IbxUpgrade.ocx" in any letter case: the outside upgrader's own files,
// which the control hands over instead of replacing.
bool IsUpgraderFile(std::string_view fileName);

// Whether a file or folder exists at `path`.
bool PathExists(const std::string& path);

// Whether an existing file cannot be opened for exclusive writing: another process (or this
// one) has it open or mapped, or it cannot be opened for writing at all.
bool TargetInUse(const std::string& path);

}  // namespace kwoupgrade
