// The bus: memory in place, and the peripheral registers through their
// models behind one clock-gate and reset-line check.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>

#include "board_detail.h"
#include "vboard/board.h"

namespace vboard {

using detail::hex;
using detail::kPageShift;
using detail::kPeriphBase;
using detail::kPeriphSize;

// Gives a host pointer only when all n bytes lie in one region; a range that runs past a region's
// end gets null. Flash answers at kFlashBase and at 0 with the same bytes. The pointer goes round
// the bus, so whoever writes through it must also call note_flash_write, as write does.
uint8_t *Board::host_ptr(uint32_t addr, size_t n) {
  auto within = [&](uint32_t base, size_t size) { return addr >= base && addr - base + n <= size; };
  if (within(kFlashBase, kFlashSize)) return &flash_mem_[addr - kFlashBase];
  if (within(0, kFlashSize)) return &flash_mem_[addr];
  if (within(kRamBase, kRamSize)) return &ram_mem_[addr - kRamBase];
  if (within(kTrapBase, trap_mem_.size())) return &trap_mem_[addr - kTrapBase];
  return nullptr;
}

// The lambdas capture this, so the port must not be used after the board is gone or has moved.
BusPort Board::master_port() {
  BusPort port;
  port.memory = [this](uint32_t addr) -> std::pair<const uint8_t *, size_t> {
    auto from = [&](const std::vector<uint8_t> &mem, uint32_t base) -> std::pair<const uint8_t *, size_t> {
      // The length is what remains from addr to the region's end: an address 16 bytes short of the
      // end gives 16.
      return {&mem[addr - base], mem.size() - (addr - base)};
    };
    if (addr >= kFlashBase && addr - kFlashBase < kFlashSize) return from(flash_mem_, kFlashBase);
    if (addr < kFlashSize) return from(flash_mem_, 0);
    if (addr >= kRamBase && addr - kRamBase < kRamSize) return from(ram_mem_, kRamBase);
    return {nullptr, 0};
  };
  port.write = [this](uint32_t addr, unsigned size, uint32_t value) {
    Installed *inst = model_at(addr);
    if (!inst || !inst->model->decodes(addr - inst->model->base())) return false;
    // A gated or held block drops the write but still returns true; false means that no register
    // decodes the address.
    const Clocking c = clocking(*inst);
    if (!c.gated && !c.held) inst->model->write(addr - inst->model->base(), size, value);
    return true;
  };
  return port;
}

void Board::read(uint32_t addr, void *out, size_t n) {
  if (n == 0) return;  // the buffer may be null then, and memcpy must not see it
  if (uint8_t *p = host_ptr(addr, n)) {
    std::memcpy(out, p, n);
    return;
  }
  auto *o = static_cast<uint8_t *>(out);
  // Outside plain memory each byte is its own one-byte register access, with whatever side effects
  // the model gives it. Registers that need a wider access go through read16 or read32.
  for (size_t i = 0; i < n; ++i) o[i] = static_cast<uint8_t>(bus_read(addr + static_cast<uint32_t>(i), 1, false));
}

void Board::note_flash_write(uint32_t addr, size_t n) {
  const uint32_t off = addr >= kFlashBase ? addr - kFlashBase : addr;
  // write calls this for every region host_ptr serves, so an address outside both flash aliases
  // ends here.
  if (off >= kFlashSize) return;
  flash_written_ = true;
  // What was translated from these bytes no longer holds, in either alias.
  const uint32_t end = off + static_cast<uint32_t>(n);
  uc_ctl_remove_cache(uc_, off, end);
  uc_ctl_remove_cache(uc_, kFlashBase + off, kFlashBase + end);
  // The count cache has one entry per halfword, so the range widens to whole halfwords. Two bytes
  // at offset 5 give first 4 and end 7, which clears entries 2 and 3.
  const uint32_t first = off & ~1u;
  std::fill(icount_.begin() + first / 2, icount_.begin() + (end + 1) / 2, 0);
  loop_backoff_.clear();
}

void Board::write(uint32_t addr, const void *in, size_t n) {
  if (n == 0) return;  // the buffer may be null then, and memcpy must not see it
  if (uint8_t *p = host_ptr(addr, n)) {
    std::memcpy(p, in, n);
    note_flash_write(addr, n);
    return;
  }
  const auto *b = static_cast<const uint8_t *>(in);
  for (size_t i = 0; i < n; ++i) bus_write(addr + static_cast<uint32_t>(i), 1, b[i], false);
}

// Memory is copied at any alignment; a register is read in one 4-byte access, where read would
// split it into four.
uint32_t Board::read32(uint32_t addr) {
  if (host_ptr(addr, 4)) {
    uint32_t v;
    read(addr, &v, 4);
    return v;
  }
  return bus_read(addr, 4, false);
}
uint16_t Board::read16(uint32_t addr) {
  if (host_ptr(addr, 2)) {
    uint16_t v;
    read(addr, &v, 2);
    return v;
  }
  return static_cast<uint16_t>(bus_read(addr, 2, false));
}
uint8_t Board::read8(uint32_t addr) {
  uint8_t v;
  read(addr, &v, 1);
  return v;
}
void Board::write32(uint32_t addr, uint32_t v) {
  if (host_ptr(addr, 4)) return write(addr, &v, 4);
  bus_write(addr, 4, v, false);
}
void Board::write16(uint32_t addr, uint16_t v) {
  if (host_ptr(addr, 2)) return write(addr, &v, 2);
  bus_write(addr, 2, v, false);
}
void Board::write8(uint32_t addr, uint8_t v) { write(addr, &v, 1); }

// ---- peripheral registers ---------------------------------------------------

Board::Clocking Board::clocking(const Installed &inst) const {
  const wiring::ClockGate &g = inst.gate;
  // A zero mask means the block has no gate, so it counts as clocked and out of reset.
  if (!g.mask) return {false, false};
  return {!rcc_->enabled(g.enr, g.mask), (rcc_->reg(g.rstr) & g.mask) != 0};
}

Board::Installed *Board::model_at(uint32_t addr) {
  // The peripheral window is a direct lookup: 0x40004410 is offset 0x4410, page 17. An empty page
  // gives null, which callers must check. Addresses outside the window are searched for model by
  // model.
  if (addr >= kPeriphBase && addr < kPeriphBase + kPeriphSize) return page_map_[(addr - kPeriphBase) >> kPageShift];
  for (auto &inst : models_)
    if (inst.model->contains(addr)) return &inst;
  return nullptr;
}

// With traced false, the read leaves no trace entry or error and does not stop the run; an
// unmodelled address just reads 0.
uint32_t Board::bus_read(uint32_t addr, unsigned size, bool traced) {
  Installed *inst = model_at(addr);
  if (!inst || !inst->model->decodes(addr - inst->model->base())) {
    if (traced) {
      note_error("unmodelled read of " + hex(addr) + " (" + std::to_string(size) + " bytes) at " + where());
      request_stop(Stop::kUnmodelled);
    }
    return 0;
  }
  // Only the clock gate turns a read into 0; the reset line matters to writes alone.
  const bool gated = clocking(*inst).gated;
  uint32_t v = 0;
  if (!gated) {
    // The model catches up to the present cycle first, so that the read sees its state as of now_.
    inst->model->advance(now_);
    v = inst->model->read(addr - inst->model->base(), size);
  }
  if (traced) {
    if (trace_on_) trace_.push_back({now_, block_pc_, addr, static_cast<uint8_t>(size), false, v, gated});
    // Unless the read itself can reschedule, only an event that came due and
    // was taken in the model's advance moves the next one.
    if (!shortcuts || next_event_ <= now_ ||
        (!gated && inst->model->read_reschedules((addr - inst->model->base()) & ~3u)))
      recompute_next_event();
  }
  return v;
}

void Board::bus_write(uint32_t addr, unsigned size, uint32_t value, bool traced) {
  Installed *inst = model_at(addr);
  if (!inst || !inst->model->decodes(addr - inst->model->base())) {
    if (traced) {
      note_error("unmodelled write of " + hex(value) + " to " + hex(addr) + " (" + std::to_string(size) +
                 " bytes) at " + where());
      request_stop(Stop::kUnmodelled);
    }
    return;
  }
  // Taken before the write, so the trace shows the gate as the access met it, even if the write
  // itself changes the clocks.
  const Clocking c = clocking(*inst);
  if (!c.gated && !c.held) {
    inst->model->advance(now_);
    inst->model->write(addr - inst->model->base(), size, value);
  }
  // A dropped write is traced too, with the value that was sent. One dropped by the reset line
  // alone shows gated as false.
  if (traced && trace_on_) trace_.push_back({now_, block_pc_, addr, static_cast<uint8_t>(size), true, value, c.gated});
  // Unlike a read, a write recomputes the next event even when untraced, since new register values
  // can move it.
  recompute_next_event();
}

}  // namespace vboard
