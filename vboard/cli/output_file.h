// The files a run writes, never left half-written and never one another or
// the image.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace larkspur_cli {

// A regular file, or a new one, is written to a temporary file beside it
// that replaces it once whole and is removed otherwise; a device or a FIFO
// (/dev/null, a pipe) is written in place. Errors throw
// std::runtime_error("cannot write PATH: why").
class OutputFile {
 public:
  // Opens the file for writing: a directory, a missing directory or a place
  // where no file can be made fails here, before the run.
  explicit OutputFile(std::string path);
  ~OutputFile();
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  int fd() const { return fd_; }
  const std::string &path() const { return path_; }
  void write(const std::string &bytes);
  // Puts the whole file in its place.
  void commit();
  // Nothing to write: the file named is left as it was.
  void discard();

 private:
  [[noreturn]] void fail(int error, const std::string &doing = {});
  void close_fd();

  std::string path_;
  std::string target_;  // the file replaced (a link's target)
  std::string temp_;    // empty when written in place
  int fd_ = -1;
};

// Throws when two of the outputs (option, path) name the same file, or one
// names the image; files are compared by identity, not by name.
void refuse_shared_files(const std::string &image, const std::vector<std::pair<std::string, std::string>> &outputs);

}  // namespace larkspur_cli
