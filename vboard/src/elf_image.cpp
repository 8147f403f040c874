/*
 * Loads a 32-bit little-endian ARM executable through libelf and answers symbol queries from what
 * it copied out. The constructor does all the file work in order: it checks the ELF header, copies
 * the loadable segments, then collects the symbol tables, and a failed check there throws
 * std::runtime_error. The lookups afterwards read only the symbol map and the path, so no libelf
 * handle or descriptor outlives construction.
 */
#include "vboard/elf_image.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

namespace vboard {

namespace {
// Releases the handles on every way out of the constructor, its throws included. The Elf handle
// ends before the descriptor it reads from is closed.
struct ElfHandle {
  int fd = -1;
  Elf *elf = nullptr;
  ~ElfHandle() {
    if (elf) elf_end(elf);
    if (fd >= 0) close(fd);
  }
};
}  // namespace

ElfImage::ElfImage(const std::string &path) : path_(path) {
  // libelf requires this version handshake before its other calls.
  if (elf_version(EV_CURRENT) == EV_NONE) throw std::runtime_error("libelf: " + std::string(elf_errmsg(-1)));
  ElfHandle h;
  h.fd = open(path.c_str(), O_RDONLY);
  if (h.fd < 0) throw std::runtime_error("cannot open image " + path);
  h.elf = elf_begin(h.fd, ELF_C_READ, nullptr);
  if (!h.elf || elf_kind(h.elf) != ELF_K_ELF) throw std::runtime_error(path + " is not an ELF file");
  GElf_Ehdr ehdr;
  if (!gelf_getehdr(h.elf, &ehdr) || ehdr.e_machine != EM_ARM || ehdr.e_ident[EI_CLASS] != ELFCLASS32 ||
      ehdr.e_ident[EI_DATA] != ELFDATA2LSB)
    throw std::runtime_error(path + " is not a 32-bit little-endian ARM image");
  if (ehdr.e_type != ET_EXEC)
    throw std::runtime_error(path + " is not an executable (ELF type " + std::to_string(ehdr.e_type) + ")");
  entry_ = static_cast<uint32_t>(ehdr.e_entry);

  size_t phnum = 0;
  size_t file_size = 0;
  // The pointer belongs to the Elf handle and dies with it, which is why the segments below copy
  // their bytes.
  char *raw = elf_rawfile(h.elf, &file_size);
  if (elf_getphdrnum(h.elf, &phnum) != 0 || phnum == 0 ||
      ehdr.e_phoff + static_cast<uint64_t>(phnum) * ehdr.e_phentsize > file_size)
    throw std::runtime_error(path + ": no program headers within the file");
  for (size_t i = 0; i < phnum; ++i) {
    GElf_Phdr ph;
    if (!gelf_getphdr(h.elf, static_cast<int>(i), &ph))
      throw std::runtime_error(path + ": program header " + std::to_string(i) + " unreadable");
    if (ph.p_type != PT_LOAD) continue;
    if (ph.p_offset + ph.p_filesz > file_size) throw std::runtime_error(path + ": segment outside the file");
    // Only p_filesz bytes are copied. A larger p_memsz, as with .bss, is kept as a number and the
    // vector is not padded to it.
    Segment s{static_cast<uint32_t>(ph.p_paddr), static_cast<uint32_t>(ph.p_vaddr),
              std::vector<uint8_t>(raw + ph.p_offset, raw + ph.p_offset + ph.p_filesz),
              static_cast<uint32_t>(ph.p_memsz)};
    segments_.push_back(std::move(s));
  }

  Elf_Scn *scn = nullptr;
  while ((scn = elf_nextscn(h.elf, scn)) != nullptr) {
    GElf_Shdr sh;
    if (!gelf_getshdr(scn, &sh) || sh.sh_type != SHT_SYMTAB) continue;
    Elf_Data *data = elf_getdata(scn, nullptr);
    // An entry size of zero counts as an empty table, which avoids a division by zero.
    const size_t count = sh.sh_entsize ? sh.sh_size / sh.sh_entsize : 0;
    for (size_t i = 0; i < count; ++i) {
      GElf_Sym sym;
      if (!gelf_getsym(data, static_cast<int>(i), &sym)) continue;
      const int type = GELF_ST_TYPE(sym.st_info);
      if (type != STT_FUNC && type != STT_OBJECT && type != STT_NOTYPE) continue;
      const char *name = elf_strptr(h.elf, sh.sh_link, sym.st_name);
      // Names starting with '$' are ARM mapping symbols ($t, $d), which mark code and data ranges
      // and name nothing.
      if (!name || !*name || name[0] == '$') continue;
      const bool fn = type == STT_FUNC;
      // Bit 0 of a function's value marks Thumb code and is no part of its address: 0x08000101 is
      // stored as 0x08000100. Other symbols keep their value, since data may sit at an odd
      // address.
      const Symbol s{static_cast<uint32_t>(sym.st_value) & (fn ? ~1u : ~0u), static_cast<uint32_t>(sym.st_size), fn,
                     GELF_ST_BIND(sym.st_info) == STB_WEAK};
      // A global definition wins over a local one of the same name.
      if (GELF_ST_BIND(sym.st_info) != STB_LOCAL || !symbols_.count(name)) symbols_[name] = s;
    }
  }
}

std::optional<Symbol> ElfImage::find(const std::string &name) const {
  auto it = symbols_.find(name);
  if (it == symbols_.end()) return std::nullopt;
  return it->second;
}

const Symbol &ElfImage::symbol(const std::string &name) const {
  auto it = symbols_.find(name);
  if (it == symbols_.end()) throw std::runtime_error("symbol " + name + " not in " + path_);
  return it->second;
}

std::optional<std::string> ElfImage::function_at(uint32_t addr) const {
  // Weak aliases of one handler share its address: the strong or file-local name is the function.
  std::optional<std::string> weak;
  for (const auto &[name, s] : symbols_) {
    // A function without a size is taken to cover 2 bytes, one Thumb halfword, so that its own
    // address still finds it.
    if (!s.function || addr < s.addr || addr >= s.addr + (s.size ? s.size : 2)) continue;
    if (!s.weak) return name;
    if (!weak) weak = name;
  }
  return weak;
}

}  // namespace vboard
