// The firmware image as the linker wrote it: loadable segments and symbols.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vboard {

struct Segment {
  uint32_t paddr;  // where the bytes are stored (flash for the data image)
  uint32_t vaddr;
  std::vector<uint8_t> bytes;
  uint32_t memsz;
};

struct Symbol {
  uint32_t addr;  // without the Thumb bit for functions
  uint32_t size;
  bool function;
  bool weak;  // a weak definition, such as a handler's alias of the default handler
};

class ElfImage {
 public:
  explicit ElfImage(const std::string &path);

  const std::string &path() const { return path_; }
  uint32_t entry() const { return entry_; }
  const std::vector<Segment> &segments() const { return segments_; }
  std::optional<Symbol> find(const std::string &name) const;
  // Throws when the symbol is missing.
  const Symbol &symbol(const std::string &name) const;
  // The function symbol that contains addr, if any; a strong or file-local
  // name before a weak alias.
  std::optional<std::string> function_at(uint32_t addr) const;
  const std::map<std::string, Symbol> &symbols() const { return symbols_; }

 private:
  std::string path_;
  uint32_t entry_ = 0;
  std::vector<Segment> segments_;
  std::map<std::string, Symbol> symbols_;
};

}  // namespace vboard
