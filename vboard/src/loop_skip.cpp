/*
 * Proves a loop by interpreting it twice with a fresh Interpreter, once on plain values to learn
 * each register's stride and once on the affine values to confirm it. Interpreter::run fetches and
 * decodes, step16 and step32 update the registers and flag sources, and any step that returns
 * false ends the proof. Flags are kept as the operands they came from and worked out by flags_at,
 * so they can be evaluated for a later pass too. Conditions that depend on a moving value lower
 * the number of passes for which the path holds.
 */
#include "loop_skip.h"

#include <algorithm>
#include <limits>

namespace vboard::detail {

namespace {

// Stands for no known limit, so taking the minimum with any real bound yields that bound.
constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();
constexpr int kPc = 15;

LoopValue constant(uint32_t v) { return {v, 0, true}; }
LoopValue unknown() { return {0, 0, false}; }
LoopValue add(LoopValue a, LoopValue b) { return {a.base + b.base, a.stride + b.stride, a.known && b.known}; }
LoopValue sub(LoopValue a, LoopValue b) { return {a.base - b.base, a.stride - b.stride, a.known && b.known}; }
// An operation other than + and - keeps a value affine only when it does not move.
template <class F>
LoopValue apply(LoopValue a, LoopValue b, F f) {
  // Masking shows why: a value going 3, 4, 5 ANDed with 1 gives 1, 0, 1, which has no single
  // stride.
  return a.invariant() && b.invariant() ? constant(f(a.base, b.base)) : unknown();
}

// The value N and Z are taken from.
LoopValue flag_result(const FlagSource &s) {
  switch (s.kind) {
    case FlagSource::kValue: return s.a;
    case FlagSource::kAdd: return add(s.a, s.b);
    case FlagSource::kSub: return sub(s.a, s.b);
    case FlagSource::kNone: break;
  }
  return unknown();
}

// A kValue source uses only its first operand, so the second is not looked at.
bool invariant(const FlagSource &s) {
  return s.kind != FlagSource::kNone && s.a.invariant() && (s.kind == FlagSource::kValue || s.b.invariant());
}

struct Flags {
  bool n, z, c, v;
};

// The flags in pass `pass`, starting from `f`.
Flags flags_at(const FlagSource &nz, const FlagSource &cv, uint64_t pass, Flags f) {
  // N and Z have a source of their own because MOVS and TST replace them while C and V still come
  // from an earlier compare. A kNone source leaves the flags of `f` as they were.
  if (nz.kind != FlagSource::kNone) {
    const uint32_t r = flag_result(nz).at(pass);
    f.n = r >> 31;
    f.z = r == 0;
  }
  if (cv.kind == FlagSource::kAdd || cv.kind == FlagSource::kSub) {
    const uint32_t a = cv.a.at(pass), b = cv.b.at(pass);
    if (cv.kind == FlagSource::kAdd) {
      const uint32_t r = a + b;
      // The sum is taken in 64 bits so that the carry lands in bit 32: 0xFFFFFFFF + 1 sets C.
      f.c = (static_cast<uint64_t>(a) + b) >> 32;
      f.v = ((a ^ r) & (b ^ r)) >> 31;
    } else {
      const uint32_t r = a - b;
      // On ARM, C after a subtraction means no borrow: 5 - 3 sets it, 3 - 5 clears it.
      f.c = a >= b;
      // Overflow needs operands of different sign and a result whose sign differs from the first
      // operand's.
      f.v = ((a ^ b) & (a ^ r)) >> 31;
    }
  }
  return f;
}

// Conditions come in pairs that differ in bit 0, the odd one being the inverse: 0 is EQ, 1 is NE.
// The default returns before that inversion, so 14 and 15 both hold.
bool holds(unsigned cond, const Flags &f) {
  bool r = false;
  switch (cond >> 1) {
    case 0: r = f.z; break;
    case 1: r = f.c; break;
    case 2: r = f.n; break;
    case 3: r = f.v; break;
    case 4: r = f.c && !f.z; break;
    case 5: r = f.n == f.v; break;
    case 6: r = !f.z && f.n == f.v; break;
    default: return true;  // AL
  }
  return (cond & 1) ? !r : r;
}

// Newton's iteration for the inverse modulo 2^32. `a` must be odd, as an even number has none;
// first_zero_change shifts the factors of two out first.
uint32_t inverse_odd(uint32_t a) {
  uint32_t x = a;  // correct to 3 bits; each step doubles them
  for (int i = 0; i < 5; ++i) x *= 2 - a * x;
  return x;
}

// The first pass after pass 0 in which `v == 0` differs from pass 0's.
uint64_t first_zero_change(LoopValue v) {
  // This must come first, because __builtin_ctz is undefined for zero.
  if (v.stride == 0) return kForever;
  // Zero now with a stride that is not zero means the next pass already differs.
  if (v.base == 0) return 1;
  const int k = __builtin_ctz(v.stride);
  // Bits below the stride's lowest set bit never change: base 5 with stride 2 stays odd.
  if (v.base & ((1u << k) - 1)) return kForever;  // never zero
  const uint64_t modulus = 1ull << (32 - k);
  const uint32_t steps = (0u - v.base) >> k;
  // Solves base + stride * n = 0 modulo 2^32, after dividing both sides by 2^k. A counter at 10
  // with stride -2 has k = 1, steps 0x7FFFFFFB and an odd stride of 0x7FFFFFFF, which is its own
  // inverse; the product modulo 2^31 is 5, the pass in which the counter reads zero.
  return (static_cast<uint64_t>(steps * inverse_odd(v.stride >> k))) & (modulus - 1);
}

// Bits above the field must be clear on entry. For 12 bits, 0xFFE becomes 0x7FE - 0x800 = -2.
uint32_t sign_extend(uint32_t v, int bits) {
  const uint32_t m = 1u << (bits - 1);
  return (v ^ m) - m;
}

// Holds the state of a single pass. Registers, flag sources, IT state and the path bound carry
// over from instruction to instruction and are not reset by run, so each pass takes a new object.
// The LoopMemory is kept by reference and must outlive it.
class Interpreter {
 public:
  Interpreter(uint32_t head, const LoopValue in[15], const LoopMemory &mem) : head_(head), mem_(mem) {
    for (int i = 0; i < 15; ++i) r_[i] = in[i];
  }

  // One pass from the head back to it; false when it cannot be proven.
  bool run(LoopPass &out) {
    uint32_t pc = head_;
    const Flags none{};
    // The pass starts at the head, so a length of zero lets the first instruction through.
    // Reaching the head again ends the pass only outside an IT block.
    while (out.length == 0 || pc != head_ || it_) {
      // Tested before the address is stored, so the arrays cannot overflow. It also ends a walk
      // that circles without coming back to the head.
      if (out.length >= LoopPass::kMaxLength) return false;
      uint16_t hw = 0;
      if (!mem_.code(pc, hw)) return false;
      // Top five bits of 0x1D, 0x1E or 0x1F mark the first half of a 32-bit Thumb instruction.
      const bool wide = (hw >> 11) >= 0x1D;
      uint16_t hw2 = 0;
      if (wide && !mem_.code(pc + 2, hw2)) return false;
      out.insns[out.length++] = pc;
      const unsigned cond = it_ ? (it_ >> 4) : 0xE;
      const bool in_it = it_ != 0;
      bool execute = true;
      if (cond != 0xE) {
        // decided() must pass first: it makes sure that the flags the condition reads have a
        // source within this pass, so the all-clear `none` never influences the result.
        if (!decided(cond)) return false;
        execute = holds(cond, flags_at(nz_, cv_, 0, none));
      }
      // Moves the IT state on by one instruction. ITE EQ starts as 0x0C, condition 0 (EQ); the
      // shift gives 0x18, condition 1 (NE); its low three bits are then zero, which ends the
      // block.
      if (in_it) it_ = (it_ & 7) ? static_cast<uint8_t>((it_ & 0xE0) | ((it_ << 1) & 0x1F)) : 0;
      uint32_t next = pc + (wide ? 4 : 2);
      // An instruction whose condition fails still counts in the pass, and control goes on past it
      // by its own size.
      if (execute && !(wide ? step32(pc, hw, hw2, next, in_it) : step16(pc, hw, next, in_it, out))) return false;
      pc = next;
    }
    for (int i = 0; i < 15; ++i) out.regs[i] = r_[i];
    out.nz = nz_;
    out.cv = cv_;
    out.same_path = same_path_;
    return true;
  }

 private:
  // A condition on the flags: constant over the passes, or the zero test of an affine value.
  bool decided(unsigned cond) {
    const unsigned group = cond >> 1;
    const bool uses_nz = group == 0 || group == 2 || group >= 4;
    const bool uses_cv = group == 1 || group == 3 || group >= 4;
    if ((uses_nz && nz_.kind == FlagSource::kNone) || (uses_cv && cv_.kind == FlagSource::kNone)) return false;
    // Flags built from invariant operands are the same in each pass, so any condition on them is
    // settled without a bound.
    if ((!uses_nz || invariant(nz_)) && (!uses_cv || invariant(cv_))) return true;
    // For moving operands only EQ and NE can be followed, through the pass in which the zero test
    // first changes.
    if (group != 0) return false;
    const LoopValue r = flag_result(nz_);
    if (!r.known) return false;
    bound(first_zero_change(r));
    return true;
  }
  void bound(uint64_t passes) { same_path_ = std::min(same_path_, passes); }

  // Loads need a fixed address, and their result is taken as constant over the passes. A pass may
  // load from one peripheral register only, with one access size; a second address or size ends
  // the proof.
  bool load(LoopValue addr, unsigned size, int rt, LoopPass &out) {
    if (!addr.invariant()) return false;
    uint32_t v = 0;
    if (mem_.is_io(addr.base)) {
      if (out.io_size && (out.io_addr != addr.base || out.io_size != size)) return false;
      if (!mem_.io_read(addr.base, size, v)) return false;
      out.io_addr = addr.base;
      out.io_size = size;
      // run() has already counted this instruction, so its index is one less than the length.
      out.io_loads[out.io_count++] = out.length - 1;
    } else if (!mem_.load(addr.base, size, v)) {
      return false;
    }
    r_[rt] = constant(v);
    return true;
  }

  // C and V keep their earlier source. Within an IT block the 16-bit forms set no flags.
  void set_nz(LoopValue v, bool in_it) {
    if (!in_it) nz_ = {FlagSource::kValue, v, {}};
  }
  // A negative `rd` means a compare, which writes no register. Operands arrive by value, so the
  // flag source keeps the old ones even when `rd` is one of them, as in SUBS r0, r0, #1.
  void arith(int rd, LoopValue a, LoopValue b, bool subtract, bool set_flags) {
    if (rd >= 0) r_[rd] = subtract ? sub(a, b) : add(a, b);
    if (set_flags) nz_ = cv_ = {subtract ? FlagSource::kSub : FlagSource::kAdd, a, b};
  }
  bool branch_to(LoopValue target, uint32_t &next) {
    if (!target.invariant()) return false;
    next = target.base;
    return true;
  }

  // `next` arrives holding the fall-through address, and only taken branches overwrite it. The
  // switch handles encodings told apart by their top five bits; the tests after it need finer
  // masks. Whatever matches neither returns false.
  bool step16(uint32_t pc, uint16_t hw, uint32_t &next, bool in_it, LoopPass &out) {
    const int lo0 = hw & 7, lo3 = (hw >> 3) & 7, lo6 = (hw >> 6) & 7, hi8 = (hw >> 8) & 7;
    const uint32_t imm8 = hw & 0xFF;
    switch (hw >> 11) {
      case 0x03: {  // ADDS/SUBS with a register or a 3-bit immediate
        const LoopValue b = (hw & 0x400) ? constant(static_cast<uint32_t>(lo6)) : r_[lo6];
        arith(lo0, r_[lo3], b, hw & 0x200, !in_it);
        return true;
      }
      case 0x04:
        r_[hi8] = constant(imm8);
        set_nz(r_[hi8], in_it);
        return true;                                                               // MOVS imm8
      case 0x05: arith(-1, r_[hi8], constant(imm8), true, true); return true;      // CMP imm8
      case 0x06: arith(hi8, r_[hi8], constant(imm8), false, !in_it); return true;  // ADDS imm8
      case 0x07: arith(hi8, r_[hi8], constant(imm8), true, !in_it); return true;   // SUBS imm8
      case 0x09: {                                                                 // LDR literal
        // The base is the aligned PC: at 0x102 it is 0x106 rounded down to 0x104.
        const uint32_t addr = ((pc + 4) & ~3u) + imm8 * 4;
        return load(constant(addr), 4, hi8, out);
      }
      case 0x0D: return load(add(r_[lo3], constant(((hw >> 6) & 31) * 4)), 4, lo0, out);  // LDR imm5
      case 0x0F: return load(add(r_[lo3], constant((hw >> 6) & 31)), 1, lo0, out);        // LDRB imm5
      case 0x11: return load(add(r_[lo3], constant(((hw >> 6) & 31) * 2)), 2, lo0, out);  // LDRH imm5
      case 0x13: return load(add(r_[13], constant(imm8 * 4)), 4, hi8, out);               // LDR SP imm8
      case 0x1C:                                                                          // B imm11
        if (in_it) return false;
        // Offsets count from pc + 4: 0xE7FE yields -4, a branch to itself.
        next = pc + 4 + sign_extend((hw & 0x7FFu) << 1, 12);
        return true;
      default: break;
    }
    if ((hw & 0xFFC0) == 0x4200) {  // TST
      // TST sets N and Z even inside an IT block. Without a shift it leaves C and V alone, so cv_
      // stays.
      nz_ = {FlagSource::kValue, apply(r_[lo0], r_[lo3], [](uint32_t a, uint32_t b) { return a & b; }), {}};
      return true;
    }
    if ((hw & 0xFFC0) == 0x4280) {  // CMP low registers
      arith(-1, r_[lo0], r_[lo3], true, true);
      return true;
    }
    if ((hw & 0xFF00) == 0x4500 || (hw & 0xFF00) == 0x4600) {  // CMP, MOV high registers
      // The first register number is split, with its top bit in bit 7: 0x4685 gives n = 8 | 5 = 13
      // and m = 0.
      const int n = ((hw >> 4) & 8) | lo0, m = (hw >> 3) & 15;
      // r_ ends at R14, so the PC has no slot to read or write.
      if (n == kPc || m == kPc) return false;
      if ((hw & 0xFF00) == 0x4500) {
        arith(-1, r_[n], r_[m], true, true);
      } else {
        r_[n] = r_[m];
      }
      return true;
    }
    if ((hw & 0xFF87) == 0x4700) {  // BX
      const int m = (hw >> 3) & 15;
      // Bit 0 has to be set to stay in Thumb state, and targets from 0xF0000000 up are exception
      // returns, not code addresses.
      if (in_it || m == kPc || !r_[m].invariant() || !(r_[m].base & 1) || r_[m].base >= 0xF000'0000u) return false;
      next = r_[m].base & ~1u;
      return true;
    }
    if ((hw & 0xFF80) == 0xB280) {  // UXTH, UXTB
      const uint32_t mask = (hw & 0x40) ? 0xFF : 0xFFFF;
      r_[lo0] = apply(r_[lo3], constant(mask), [](uint32_t a, uint32_t b) { return a & b; });
      return true;
    }
    if (hw == 0xBF00) return true;                // NOP
    if ((hw & 0xFF00) == 0xBF00 && (hw & 0xF)) {  // IT (a zero mask is a hint: WFI, WFE, ...)
      if (in_it) return false;
      it_ = static_cast<uint8_t>(hw & 0xFF);
      return true;
    }
    if ((hw & 0xF500) == 0xB100) {  // CBZ, CBNZ
      if (in_it || !r_[lo0].known) return false;
      // The path holds until this register's zero test flips, whichever way the branch goes now.
      bound(first_zero_change(r_[lo0]));
      const bool zero = r_[lo0].base == 0;
      if (zero != static_cast<bool>(hw & 0x800)) next = pc + 4 + ((((hw >> 9) & 1) << 6) | (((hw >> 3) & 31) << 1));
      return true;
    }
    if ((hw & 0xF000) == 0xD000 && ((hw >> 8) & 0xF) < 0xE) {  // B<cond>
      const unsigned c = (hw >> 8) & 0xF;
      if (in_it || !decided(c)) return false;
      if (holds(c, flags_at(nz_, cv_, 0, {}))) next = pc + 4 + sign_extend(imm8 << 1, 9);
      return true;
    }
    return false;
  }

  bool step32(uint32_t pc, uint16_t hw, uint16_t hw2, uint32_t &next, bool in_it) {
    if ((hw & 0xF800) == 0xF000 && (hw2 & 0xD000) == 0xD000) {  // BL
      if (in_it) return false;
      const uint32_t s = (hw >> 10) & 1, j1 = (hw2 >> 13) & 1, j2 = (hw2 >> 11) & 1;
      const uint32_t i1 = !(j1 ^ s), i2 = !(j2 ^ s);
      const uint32_t imm = (s << 24) | (i1 << 23) | (i2 << 22) | ((hw & 0x3FFu) << 12) | ((hw2 & 0x7FFu) << 1);
      // The return address carries the Thumb bit, which the BX case demands when the callee
      // returns through LR.
      r_[14] = constant((pc + 4) | 1u);
      return branch_to(constant(pc + 4 + sign_extend(imm, 25)), next);
    }
    if ((hw & 0xFBF0) == 0xF240 && !(hw2 & 0x8000)) {  // MOVW
      const int rd = (hw2 >> 8) & 15;
      if (rd >= 13) return false;
      r_[rd] = constant(((hw & 0xFu) << 12) | (((hw >> 10) & 1u) << 11) | (((hw2 >> 12) & 7u) << 8) | (hw2 & 0xFFu));
      return true;
    }
    return false;
  }

  uint32_t head_;
  const LoopMemory &mem_;
  LoopValue r_[15];
  FlagSource nz_, cv_;
  uint8_t it_ = 0;  // ITSTATE
  uint64_t same_path_ = kForever;
};

}  // namespace

// The flags are those left by the last pass run, numbered passes - 1, as passes count from 0.
// Flags the loop does not set, and the low 28 bits, come through unchanged.
uint32_t LoopPass::nzcv_after(uint64_t passes, uint32_t nzcv) const {
  if (passes == 0) return nzcv;
  Flags f{(nzcv >> 31 & 1) != 0, (nzcv >> 30 & 1) != 0, (nzcv >> 29 & 1) != 0, (nzcv >> 28 & 1) != 0};
  f = flags_at(nz, cv, passes - 1, f);
  return (nzcv & 0x0FFF'FFFFu) | (f.n ? 1u << 31 : 0) | (f.z ? 1u << 30 : 0) | (f.c ? 1u << 29 : 0) |
         (f.v ? 1u << 28 : 0);
}

std::optional<LoopPass> prove_loop(uint32_t head, const uint32_t regs[15], const LoopMemory &mem) {
  // A first pass on the values as they stand gives each register's stride;
  // a second on the affine values proves that they come back with it.
  LoopValue start[15];
  for (int i = 0; i < 15; ++i) start[i] = constant(regs[i]);
  LoopPass first;
  if (!Interpreter(head, start, mem).run(first)) return std::nullopt;
  for (int i = 0; i < 15; ++i) {
    if (!first.regs[i].known) return std::nullopt;
    // The difference wraps, so a register that counts down by one gets stride 0xFFFFFFFF.
    start[i].stride = first.regs[i].base - regs[i];
  }
  LoopPass pass;
  // The strides were learnt on one path, so the second run has to visit the same addresses in the
  // same order.
  if (!Interpreter(head, start, mem).run(pass) || pass.length != first.length ||
      !std::equal(pass.insns, pass.insns + pass.length, first.insns))
    return std::nullopt;
  for (int i = 0; i < 15; ++i) {
    const LoopValue &end = pass.regs[i];
    // One matching pass is not enough. A register doubled from 4 ends the first run at 8, which
    // suggests stride 4; the second run ends with base 8 but stride 8, and the proof is refused.
    if (!end.known || end.base != start[i].base + start[i].stride || end.stride != start[i].stride) return std::nullopt;
    // Going back to the start values lets regs[i].at(n) give the register after n passes.
    pass.regs[i] = start[i];
  }
  // The flags a pass leaves must be a function of the pass alone.
  for (const FlagSource *s : {&pass.nz, &pass.cv})
    if (s->kind != FlagSource::kNone && (!s->a.known || (s->kind != FlagSource::kValue && !s->b.known)))
      return std::nullopt;
  return pass;
}

}  // namespace vboard::detail
