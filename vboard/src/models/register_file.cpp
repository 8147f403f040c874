/*
 * Plain register storage driven by a table: the specs give offsets, reset values and writable
 * masks, and values_ holds the contents at the same index as each spec. Reads and writes go
 * through find(); FLASH and PWR are just such tables.
 */
#include "vboard/models/register_file.h"

namespace vboard {

RegisterFile::RegisterFile(std::string name, uint32_t base, std::vector<RegisterSpec> specs)
    : Model(std::move(name), base, 0x400), specs_(std::move(specs)), values_(specs_.size()) {
  reset();
}

// Dropping the low two bits lets a byte or half-word access find its word: 0x06 gives the register
// at 0x04. An unlisted offset gives null, so it reads as 0 and ignores writes.
const RegisterSpec *RegisterFile::find(uint32_t offset) const {
  for (const auto &s : specs_)
    if (s.offset == (offset & ~3u)) return &s;
  return nullptr;
}

uint32_t RegisterFile::reg(uint32_t offset) const {
  const RegisterSpec *s = find(offset);
  return s ? values_[static_cast<size_t>(s - specs_.data())] : 0;
}

// A write-only register reads as 0 here, while reg() returns what was stored.
uint32_t RegisterFile::read_reg(uint32_t offset) {
  const RegisterSpec *s = find(offset);
  return (s && !s->write_only) ? values_[static_cast<size_t>(s - specs_.data())] : 0;
}

void RegisterFile::write_reg(uint32_t offset, uint32_t value, uint32_t lanes) {
  const RegisterSpec *s = find(offset);
  if (!s) return;
  uint32_t &v = values_[static_cast<size_t>(s - specs_.data())];
  v = merge(v, value, lanes, s->writable);
}

void RegisterFile::reset() {
  for (size_t i = 0; i < specs_.size(); ++i) values_[i] = specs_[i].reset;
}

FlashInterface::FlashInterface()
    : RegisterFile("FLASH", kBase,
                   {{0x00, 0x0000'0000, 0x0000'1F07},
                    {0x04, 0, 0xFFFF'FFFF, true},
                    {0x08, 0, 0xFFFF'FFFF, true},
                    {0x0C, 0x0000'0000, 0},
                    {0x10, 0x8000'0000, 0},
                    {0x14, 0x0FFF'AAED, 0}}) {}

Pwr::Pwr() : RegisterFile("PWR", kBase, {{0x00, 0x0000'4000, 0x0000'43FF}, {0x04, 0x0000'0000, 0x0000'0300}}) {}

}  // namespace vboard
