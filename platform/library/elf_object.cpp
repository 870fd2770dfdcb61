/*
 * Checks, before the dynamic loader sees a file, that it is a regular ELF shared object of this
 * process's class, byte order and machine, and that its ELF header, program header table, section
 * header table and every non-null segment lie inside the file's size. isWholeElfObject reads only
 * the ELF header and the program header table, using positional reads at explicit offsets. Each
 * refusal goes through fail, which fills the optional error text and returns false.
 */
#include "platform/library/elf_object.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

// The linker's name for this object's own ELF header: the class, byte order and machine the
// loaded file must share.
extern "C" const ElfW(Ehdr) __ehdr_start;

namespace platform {

namespace {

bool fail(std::string* error, const std::string& path, const std::string& reason) {
  if (error) *error = "'" + path + "' is not a whole ELF object of this machine: " + reason;
  return false;
}

// pread may return fewer bytes than asked, so this loops until SIZE bytes are in; EINTR retries,
// while end of file (0) or any other error gives false.
bool readAt(int fd, void* into, std::size_t size, uint64_t offset) {
  auto* bytes = static_cast<char*>(into);
  while (size > 0) {
    ssize_t n = ::pread(fd, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// offset + count * size <= fileSize, without overflow.
bool within(uint64_t offset, uint64_t count, uint64_t size, uint64_t fileSize) {
  if (offset > fileSize) return false;
  // Divides instead of multiplying so the product cannot overflow: offset 64, count 10, size 56
  // and fileSize 600 give (600 - 64) / 56 = 9, and 10 > 9 fails. A zero size fits whenever the
  // offset does.
  if (size != 0 && count > (fileSize - offset) / size) return false;
  return true;
}

// Closes the descriptor on every return path of isWholeElfObject.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool isWholeElfObject(const std::string& path, std::string* error) {
  // O_NONBLOCK: a FIFO must not hold the caller; it is refused below as not a regular file.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return fail(error, path, std::strerror(errno));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail(error, path, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail(error, path, "not a regular file");
  const uint64_t size = static_cast<uint64_t>(st.st_size);

  ElfW(Ehdr) header{};
  // The size test comes first, so a file shorter than a header fails without a read.
  if (size < sizeof header || !readAt(file.get(), &header, sizeof header, 0))
    return fail(error, path, "shorter than an ELF header");
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return fail(error, path, "no ELF signature");
  if (header.e_ident[EI_CLASS] != __ehdr_start.e_ident[EI_CLASS] ||
      header.e_ident[EI_DATA] != __ehdr_start.e_ident[EI_DATA] || header.e_machine != __ehdr_start.e_machine)
    return fail(error, path, "built for another machine");
  if (header.e_type != ET_DYN) return fail(error, path, "not a shared object");
  if (header.e_ehsize < sizeof header) return fail(error, path, "bad ELF header size");
  // e_phentsize must equal the struct size, because the table is read straight into a vector of
  // Phdr below.
  if (header.e_phnum == 0 || header.e_phentsize != sizeof(ElfW(Phdr)))
    return fail(error, path, "bad program header table");
  if (!within(header.e_phoff, header.e_phnum, header.e_phentsize, size))
    return fail(error, path, "program headers beyond the end of the file");
  // A file with no section headers passes, and then e_shoff and e_shentsize are not looked at.
  if (header.e_shnum != 0 &&
      (header.e_shentsize != sizeof(ElfW(Shdr)) || !within(header.e_shoff, header.e_shnum, header.e_shentsize, size)))
    return fail(error, path, "section headers beyond the end of the file");

  std::vector<ElfW(Phdr)> segments(header.e_phnum);
  if (!readAt(file.get(), segments.data(), segments.size() * sizeof(ElfW(Phdr)), header.e_phoff))
    return fail(error, path, "program headers cannot be read");
  for (const ElfW(Phdr)& segment : segments) {
    if (segment.p_type == PT_NULL) continue;
    // Count 1 and size p_filesz check that the bytes from p_offset to p_offset + p_filesz lie in
    // the file; p_memsz is not checked.
    if (!within(segment.p_offset, 1, segment.p_filesz, size))
      return fail(error, path, "a segment beyond the end of the file");
  }
  return true;
}

}  // namespace platform
