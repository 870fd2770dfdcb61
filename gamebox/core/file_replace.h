// Whole-file reading and crash-safe replacement for the files the game box rewrites (the game
// lists, the URL cache index): a reader sees the old content or the new one, never a mix or a
// truncated file, also after a crash or with a full disk.
#pragma once

#include <string>
#include <string_view>

namespace plumo {

enum class FileRead { Ok, Missing, Failed };

// Reads a regular file whole into BYTES. Missing: nothing at PATH. Failed: it exists but is
// not a regular file or cannot be read; ERROR says why.
FileRead ReadWholeFile(const std::string& path, std::string& bytes, std::string& error);

// Replaces the file at PATH with BYTES: a temporary file in the same folder is written, synced
// and renamed over the original, which keeps its permissions. A symbolic link is followed, so
// the link stays. On failure the original is untouched, the temporary file is gone and ERROR
// says why.
bool ReplaceFile(const std::string& path, std::string_view bytes, std::string& error);

}  // namespace plumo
