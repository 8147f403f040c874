/*
 * Output goes to a hidden temporary file, which a rename then moves over the destination. The
 * constructor picks the route, write() and outside users of the descriptor fill it, and then
 * commit() or discard() ends it. An empty temp_ means there is nothing to rename or unlink, so
 * every cleanup path tests it. A separate check compares the output paths with the image and each
 * other, and has to run before the first OutputFile is constructed.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace larkspur_cli {

namespace fs = std::filesystem;

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  struct stat st {};
  const bool exists = ::stat(path_.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) fail(errno);
  if (exists && S_ISDIR(st.st_mode)) fail(EISDIR);
  if (exists && !S_ISREG(st.st_mode)) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) fail(errno);
    return;
  }
  if (exists && ::access(path_.c_str(), W_OK) != 0) fail(errno);
  std::error_code ec;
  // Resolving links here makes the later rename replace the file a link points to, not the link.
  target_ = exists ? fs::canonical(path_, ec).string() : path_;
  if (ec) fail(ec.value());
  const fs::path t(target_);
  // Same directory, because rename cannot cross file systems: out/a.wav gives out/.a.wav.XXXXXX.
  temp_ = (t.parent_path() / ("." + t.filename().string() + ".XXXXXX")).string();
  fd_ = ::mkstemp(temp_.data());
  if (fd_ < 0) {
    temp_.clear();
    const std::string dir = t.parent_path().empty() ? "." : t.parent_path().string();
    fail(errno, "cannot make a file in " + dir + ": ");
  }
  // The permissions a plain write would leave: the file's own, or those of a new file.
  mode_t mode = st.st_mode & 07777;
  if (!exists) {
    // The mask can only be read by setting it, so it is zero for the whole process until the next
    // line.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(fd_, mode) != 0) fail(errno);
}

OutputFile::~OutputFile() {
  close_fd();
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

void OutputFile::close_fd() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Cleans up by itself, since a throw from the constructor runs no destructor.
void OutputFile::fail(int error, const std::string &doing) {
  close_fd();
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  throw std::runtime_error("cannot write " + path_ + ": " + doing + std::strerror(error));
}

void OutputFile::write(const std::string &bytes) {
  // A write may take fewer bytes than asked: if 4 of 10 go out, the next pass sends 6 from offset
  // 4.
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno);
    done += static_cast<size_t>(n);
  }
}

void OutputFile::commit() {
  // Data reaches the disk before the rename exposes it; pipes and many devices reject fsync.
  if (!temp_.empty() && ::fsync(fd_) != 0) fail(errno);
  const int fd = fd_;
  // Cleared first so that fail() cannot close the descriptor twice.
  fd_ = -1;
  if (::close(fd) != 0) fail(errno);
  if (temp_.empty()) return;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) fail(errno);
  temp_.clear();
}

void OutputFile::discard() {
  close_fd();
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

namespace {

// An existing file by its device and inode, a new one by its full path.
struct FileId {
  std::optional<std::pair<dev_t, ino_t>> inode;
  std::string path;
  // An existing file never equals a new one.
  bool operator==(const FileId &o) const { return inode ? inode == o.inode : !o.inode && path == o.path; }
};

FileId identify(const std::string &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return {std::make_pair(st.st_dev, st.st_ino), {}};
  std::error_code ec;
  const fs::path full = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return {std::nullopt, ec ? path : full.lexically_normal().string()};
}

}  // namespace

void refuse_shared_files(const std::string &image, const std::vector<std::pair<std::string, std::string>> &outputs) {
  const FileId image_id = identify(image);
  std::vector<std::pair<const std::pair<std::string, std::string> *, FileId>> seen;
  for (const auto &out : outputs) {
    if (out.second.empty()) continue;
    const FileId id = identify(out.second);
    if (id == image_id) throw std::runtime_error(out.first + " names the image itself: " + out.second);
    for (const auto &[other, other_id] : seen)
      if (id == other_id)
        throw std::runtime_error(other->first + " and " + out.first + " name the same file: " + out.second);
    seen.emplace_back(&out, id);
  }
}

}  // namespace larkspur_cli
