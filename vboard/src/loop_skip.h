// The proof behind the polling-loop skip. A pass of a loop is interpreted
// from its head with every register an affine function of the pass number
// (its value in this pass plus a stride per pass), over a small set of Thumb
// instructions: moves, additions and subtractions, compares and tests, zero
// extensions, loads, IT blocks, branches, calls and returns. Anything else,
// a store, a load from an address that moves, a branch condition that is not
// a constant or the zero test of an affine value, or registers that do not
// come back to the head as they left it plus their stride, means no proof.
// What a proof gives: the instructions of a pass, its loads of one
// peripheral register, how many passes from this one take the same path, and
// the registers and flags after any number of them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace vboard::detail {

// base + stride * pass, modulo 2^32; unknown when it is no such function.
struct LoopValue {
  uint32_t base = 0, stride = 0;
  bool known = true;
  uint32_t at(uint64_t pass) const { return base + stride * static_cast<uint32_t>(pass); }
  bool invariant() const { return known && stride == 0; }
};

// Where the condition flags came from in a pass: N and Z from a value, or
// all four from an addition or subtraction of two values.
struct FlagSource {
  enum Kind : uint8_t { kNone, kValue, kAdd, kSub } kind = kNone;
  LoopValue a, b;
};

struct LoopPass {
  static constexpr uint32_t kMaxLength = 64;  // instructions
  uint32_t insns[kMaxLength];                 // addresses of a pass's instructions, in order
  uint32_t length = 0;
  uint32_t io_loads[kMaxLength];  // indexes into insns of the loads of the peripheral register
  uint32_t io_count = 0;
  uint32_t io_addr = 0;
  unsigned io_size = 0;
  uint64_t same_path = 0;  // passes from this one on that take its path
  LoopValue regs[15];      // R0..R14 at the start of a pass
  FlagSource nz, cv;       // as a pass leaves them (kNone: untouched)

  // APSR.NZCV after `passes` passes, from `nzcv` before them.
  uint32_t nzcv_after(uint64_t passes, uint32_t nzcv) const;
};

struct LoopMemory {
  // The halfword of code at `addr`.
  std::function<bool(uint32_t addr, uint16_t &hw)> code;
  // A load from memory, which no pass can change.
  std::function<bool(uint32_t addr, unsigned size, uint32_t &value)> load;
  // Whether `addr` is a peripheral register, and then what its next reads return.
  std::function<bool(uint32_t addr)> is_io;
  std::function<bool(uint32_t addr, unsigned size, uint32_t &value)> io_read;
};

// `regs` are R0..R14, the head the address of the pass's first instruction.
std::optional<LoopPass> prove_loop(uint32_t head, const uint32_t regs[15], const LoopMemory &mem);

}  // namespace vboard::detail
