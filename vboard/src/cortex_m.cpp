// The Cortex-M4 core around the emulator: its registers, exception entry and
// return, and the faults the chip takes.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>

#include "board_detail.h"
#include "vboard/board.h"

namespace vboard {

using detail::hex;

namespace {

constexpr int kUcReg[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,  UC_ARM_REG_R5,
                          UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                          UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_XPSR};

// The emulator's exception numbers, as its interrupt hook reports them.
enum UcException : uint32_t {
  kUcUndefined = 1,
  kUcSvc = 2,
  kUcBreakpoint = 7,
  kUcExceptionReturn = 8,
};

// xPSR: the Thumb bit (EPSR.T), and bit 9 in a stacked frame: the frame was
// realigned to 8 bytes.
constexpr uint32_t kThumb = 1u << 24, kFrameRealigned = 1u << 9;
// CONTROL: unprivileged thread mode, thread mode on the process stack.
constexpr uint32_t kNpriv = 1u << 0, kSpsel = 1u << 1;
// EXC_RETURN: bits 31..5 all set; bit 4 clear is an extended (floating-point) frame.
constexpr uint32_t kExcReturnMsp = 0xFFFF'FFF9, kExcReturnPsp = 0xFFFF'FFFD, kExcReturnHandler = 0xFFFF'FFF1,
                   kExcReturnBasicFrame = 1u << 4;
// CFSR's three parts, by the fault handler each belongs to.
constexpr uint32_t kMemManageStatus = 0x0000'00FF, kBusFaultStatus = 0x0000'FF00, kUsageFaultStatus = 0xFFFF'0000;
// Hint instructions the board completes (16-bit, and the 32-bit forms after 0xF3AF): the
// emulator stops after WFI, WFE and YIELD, and runs SEV as a no-op.
constexpr uint16_t kYield = 0xBF10, kWfe = 0xBF20, kWfi = 0xBF30, kSev = 0xBF40;
constexpr uint16_t kHint32 = 0xF3AF, kYield32 = 0x8001, kWfe32 = 0x8002, kWfi32 = 0x8003, kSev32 = 0x8004;

}  // namespace

uint32_t Board::reg(Reg r) const {
  uint32_t v = 0;
  uc_reg_read(uc_, kUcReg[static_cast<int>(r)], &v);
  return v;
}

void Board::set_reg(Reg r, uint32_t v) { uc_reg_write(uc_, kUcReg[static_cast<int>(r)], &v); }

uint32_t Board::special_reg(int uc_reg) const {
  uint32_t v = 0;
  uc_reg_read(uc_, uc_reg, &v);
  return v;
}

void Board::set_special_reg(int uc_reg, uint32_t v) { uc_reg_write(uc_, uc_reg, &v); }

void Board::set_xpsr(uint32_t xpsr) {
  set_reg(Reg::XPSR, xpsr);
  // The core only takes the mode of a host-written IPSR once APSR is written after it.
  uint32_t nzcv = 0;
  uc_reg_read(uc_, UC_ARM_REG_APSR_NZCV, &nzcv);
  uc_reg_write(uc_, UC_ARM_REG_APSR_NZCV, &nzcv);
}

void Board::write_pc(uint32_t pc) {
  uint32_t v = pc | 1u;
  uc_reg_write(uc_, UC_ARM_REG_PC, &v);
}

// ---- exceptions -------------------------------------------------------------

int Board::execution_priority(bool with_primask) const {
  int p = nvic_->execution_priority();
  if (with_primask && (special_reg(UC_ARM_REG_PRIMASK) & 1)) p = std::min(p, 0);
  if (const uint32_t basepri = special_reg(UC_ARM_REG_BASEPRI) & 0xF0) p = std::min(p, nvic_->group(basepri));
  if (special_reg(UC_ARM_REG_FAULTMASK) & 1) p = std::min(p, -1);
  return p;
}

void Board::enter_exception(int exc, uint32_t return_addr, bool thumb) {
  const bool from_thread = exception_stack_.empty();
  const uint32_t control = special_reg(UC_ARM_REG_CONTROL);
  if (from_thread && (control & kNpriv)) {
    refuse("CONTROL " + hex(control) + ": unprivileged thread mode (CONTROL.nPRIV) is not modelled");
    return;
  }
  // The frame goes on the stack in use; the handler runs on the main stack.
  const bool on_psp = from_thread && (control & kSpsel);
  const uint32_t sp = reg(Reg::SP);
  const uint32_t xpsr = reg(Reg::XPSR);
  uint32_t frame = (sp - 32) & ~4u;
  const bool realigned = (sp & 4u) != 0;
  const uint32_t stacked_xpsr = ((xpsr & ~kFrameRealigned) | (realigned ? kFrameRealigned : 0)) &
                                (thumb ? ~0u : ~kThumb);
  const uint32_t words[8] = {reg(Reg::R0),  reg(Reg::R1), reg(Reg::R2),      reg(Reg::R3),
                             reg(Reg::R12), reg(Reg::LR), return_addr & ~1u, stacked_xpsr};
  if (!on_psp && stack_start_ && frame < stack_start_) {
    stack_overflow("exception " + std::to_string(exc) + " stacks its frame at " + hex(frame) + " with SP " + hex(sp) +
                   " at " + where());
    return;
  }
  // Only RAM takes the stores of stacking (the chip's flash ignores them with a bus error).
  const bool in_ram = frame >= kRamBase && frame - kRamBase <= kRamSize - sizeof(words);
  uint8_t *p = in_ram ? host_ptr(frame, sizeof(words)) : nullptr;
  if (!p) {
    fault_ = "stack frame outside RAM at " + hex(frame) + " entering exception " + std::to_string(exc);
    note_error(*fault_);
    request_stop(Stop::kFault);
    return;
  }
  std::memcpy(p, words, sizeof(words));
  set_reg(Reg::SP, frame);
  // Leaving thread mode clears SPSEL: the main stack pointer becomes SP.
  if (on_psp) set_special_reg(UC_ARM_REG_CONTROL, control & ~kSpsel);
  set_reg(Reg::LR, !from_thread ? kExcReturnHandler : on_psp ? kExcReturnPsp : kExcReturnMsp);
  set_xpsr((xpsr & 0xF800'0000) | kThumb | static_cast<uint32_t>(exc));
  nvic_->activate(exc);
  exception_stack_.push_back(exc);
  scb_->current_exception = exc;
  event_register_ = true;
  const uint32_t vector = read32(scb_->vtor() + 4u * static_cast<uint32_t>(exc));
  block_pc_ = vector & ~1u;
  if (on_exception_entry) on_exception_entry(exc);
  if (!(vector & 1u)) {
    // The handler's first instruction executes in ARM state, which the core does not have.
    take_fault("vector " + hex(vector) + " of exception " + std::to_string(exc) + " without the Thumb bit",
               Scb::INVSTATE, vector, std::nullopt, false);
    return;
  }
  write_pc(vector);
}

void Board::return_from_exception() {
  // The emulator leaves EXC_RETURN in PC without its bit 0.
  const uint32_t exc_return = reg(Reg::PC) | 1u;
  if (!(exc_return & kExcReturnBasicFrame)) {
    refuse("EXC_RETURN " + hex(exc_return) + ": the extended floating-point frame is not modelled");
    return;
  }
  const bool valid = exc_return == kExcReturnHandler || exc_return == kExcReturnMsp || exc_return == kExcReturnPsp;
  const bool to_thread = exc_return != kExcReturnHandler;
  if (!valid || exception_stack_.empty() || to_thread != (exception_stack_.size() == 1)) {
    take_fault("exception return with EXC_RETURN " + hex(exc_return) + " and " +
                   std::to_string(exception_stack_.size()) + " active exceptions",
               Scb::INVPC, exc_return);
    return;
  }
  const int exc = exception_stack_.back();
  exception_stack_.pop_back();
  nvic_->deactivate(exc);
  if (exc != Nvic::kNmi) set_special_reg(UC_ARM_REG_FAULTMASK, 0);
  const bool to_psp = exc_return == kExcReturnPsp;
  const uint32_t sp = to_psp ? special_reg(UC_ARM_REG_PSP) : reg(Reg::SP);
  uint32_t words[8];
  read(sp, words, sizeof(words));
  for (int r = 0; r < 4; ++r) set_reg(static_cast<Reg>(r), words[r]);
  set_reg(Reg::R12, words[4]);
  set_reg(Reg::LR, words[5]);
  set_xpsr(words[7] & ~kFrameRealigned);
  // Back in thread mode, SPSEL set makes the process stack pointer SP.
  if (to_psp) set_special_reg(UC_ARM_REG_CONTROL, special_reg(UC_ARM_REG_CONTROL) | kSpsel);
  set_reg(Reg::SP, sp + 32 + ((words[7] & kFrameRealigned) ? 4 : 0));
  scb_->current_exception = exception_stack_.empty() ? 0 : exception_stack_.back();
  event_register_ = true;
  block_pc_ = words[6] & ~1u;
  if (on_exception_return) on_exception_return(exc);
  if (!(words[7] & kThumb)) {
    take_fault("exception return to " + hex(words[6]) + " with EPSR.T clear", Scb::INVSTATE, words[6]);
    return;
  }
  write_pc(words[6]);
}

void Board::undefined_instruction(uint32_t pc) {
  // A BX or BLX to an address without bit 0 leaves the core in ARM state, which it does not have.
  if (!(reg(Reg::XPSR) & kThumb)) {
    take_fault("instruction at " + hex(pc) + " in ARM state (a branch target without bit 0)", Scb::INVSTATE, pc,
               std::nullopt, false);
  } else {
    take_fault("undefined instruction", Scb::UNDEFINSTR, pc);
  }
}

void Board::take_fault(const std::string &what, uint32_t cfsr_bits, uint32_t return_addr, std::optional<uint32_t> bfar,
                       bool thumb) {
  const std::string text = what + " at " + name_of(return_addr);
  note_error(text);
  if (!fault_) fault_ = text;
  const int own = (cfsr_bits & kUsageFaultStatus)  ? Nvic::kUsageFault
                  : (cfsr_bits & kBusFaultStatus)  ? Nvic::kBusFault
                  : (cfsr_bits & kMemManageStatus) ? Nvic::kMemManage
                                                   : Nvic::kHardFault;
  const int running = execution_priority();
  int exc = own;
  if (own != Nvic::kHardFault && !(nvic_->enabled(own) && nvic_->group_priority(own) < running)) exc = Nvic::kHardFault;
  if (exc == Nvic::kHardFault && running <= nvic_->priority(Nvic::kHardFault)) {
    note_error("lockup: a fault at execution priority " + std::to_string(running));
    request_stop(Stop::kFault);
    return;
  }
  scb_->record_fault(cfsr_bits, bfar, exc == Nvic::kHardFault);
  enter_exception(exc, return_addr, thumb);
}

void Board::on_interrupt(uint32_t intno) {
  const uint32_t pc = reg(Reg::PC);
  switch (intno) {
    case kUcExceptionReturn:  // a branch to EXC_RETURN
      return_from_exception();
      break;
    case kUcSvc:
      if (nvic_->group_priority(Nvic::kSvcall) < execution_priority()) {
        enter_exception(Nvic::kSvcall, pc);
      } else {
        take_fault("SVC at a priority that cannot take it", 0, pc);
      }
      break;
    case kUcBreakpoint:
      note_error("breakpoint at " + where());
      request_stop(Stop::kBreakpoint);
      break;
    case kUcUndefined: undefined_instruction(pc); break;
    default: refuse("emulator exception " + std::to_string(intno) + " at " + hex(pc) + " is not modelled"); break;
  }
}

// The emulator reports a data fault at the start of its block, with the
// registers as the faulting instruction found them: the instruction is the
// load or store of the block whose address, computed from them, is the
// faulting one.
std::optional<uint32_t> Board::faulting_access(uint32_t addr) {
  const auto r = [&](uint32_t n) { return reg(static_cast<Reg>(n)); };
  const auto covers = [&](uint32_t base, uint32_t bytes) { return addr - base < bytes; };
  for (uint32_t pc = block_pc_; pc < block_pc_ + block_size_;) {
    const uint16_t hw = read16(pc);
    const uint32_t literal = ((pc + 4) & ~3u);
    bool hit = false;
    if ((hw >> 11) >= 0x1D) {
      const uint16_t hw2 = read16(pc + 2);
      const uint32_t rn = hw & 0xF, base = rn == 15 ? literal : r(rn);
      const uint32_t count = 4u * static_cast<uint32_t>(__builtin_popcount(hw2));
      if ((hw & 0xFE80) == 0xF880) {  // LDR/STR{B,H,SB,SH}.W [Rn, #imm12]
        hit = covers(base + (hw2 & 0xFFF), 4);
      } else if ((hw & 0xFE80) == 0xF800 && rn == 15) {  // literal, U in bit 7 is clear
        hit = covers(literal - (hw2 & 0xFFF), 4);
      } else if ((hw & 0xFE80) == 0xF800 && (hw2 & 0x800)) {  // [Rn, #+/-imm8], pre- or post-indexed
        const uint32_t imm = hw2 & 0xFF;
        hit = covers((hw2 & 0x400) ? ((hw2 & 0x200) ? base + imm : base - imm) : base, 4);
      } else if ((hw & 0xFE80) == 0xF800 && (hw2 & 0xFC0) == 0) {  // [Rn, Rm, LSL #imm2]
        hit = covers(base + (r(hw2 & 0xF) << ((hw2 >> 4) & 3)), 4);
      } else if ((hw & 0xFE40) == 0xE840 && (hw & 0x120)) {  // LDRD/STRD
        const uint32_t imm = (hw2 & 0xFFu) * 4;
        hit = covers((hw & 0x100) ? ((hw & 0x80) ? base + imm : base - imm) : base, 8);
      } else if ((hw & 0xFFE0) == 0xE840 || (hw & 0xFFF0) == 0xE850) {  // STREX/LDREX
        hit = covers(base + (hw2 & 0xFFu) * 4, 4);
      } else if ((hw & 0xFFF0) == 0xE8D0 && (hw2 & 0xFFE0) == 0xF000) {  // TBB/TBH
        hit = covers(base + r(hw2 & 0xF) * ((hw2 & 0x10) ? 2 : 1), 2);
      } else if ((hw & 0xFF90) == 0xE880 || (hw & 0xFF90) == 0xE890) {  // LDM/STM increment after
        hit = covers(base, count);
      } else if ((hw & 0xFF90) == 0xE900 || (hw & 0xFF90) == 0xE910) {  // decrement before, PUSH.W
        hit = covers(base - count, count);
      }
      if (hit) return pc;
      pc += 4;
      continue;
    }
    const uint32_t rn = (hw >> 3) & 7, imm5 = (hw >> 6) & 0x1F;
    const uint32_t regs = 4u * static_cast<uint32_t>(__builtin_popcount(hw & 0xFF));
    switch (hw >> 12) {
      case 0x5: hit = covers(r(rn) + r((hw >> 6) & 7), 4); break;  // [Rn, Rm]
      case 0x6: hit = covers(r(rn) + imm5 * 4, 4); break;          // LDR/STR [Rn, #imm5]
      case 0x7: hit = covers(r(rn) + imm5, 1); break;              // LDRB/STRB
      case 0x8: hit = covers(r(rn) + imm5 * 2, 2); break;          // LDRH/STRH
      case 0x9: hit = covers(r(13) + (hw & 0xFFu) * 4, 4); break;  // [SP, #imm8]
      case 0x4: hit = (hw & 0xF800) == 0x4800 && covers(literal + (hw & 0xFFu) * 4, 4); break;
      case 0xB:
        if ((hw & 0xFE00) == 0xB400) hit = covers(r(13) - regs - ((hw & 0x100) ? 4 : 0), regs + 4);  // PUSH
        if ((hw & 0xFE00) == 0xBC00) hit = covers(r(13), regs + ((hw & 0x100) ? 4 : 0));             // POP
        break;
      case 0xC: hit = covers(r((hw >> 8) & 7), regs); break;  // LDM/STM
      default: break;
    }
    if (hit) return pc;
    pc += 2;
  }
  return std::nullopt;
}

bool Board::on_unmapped(int type, uint64_t address, int size) {
  const bool fetch = type == UC_MEM_FETCH_UNMAPPED;
  const std::string what = std::string(fetch ? "instruction fetch from"
                                             : (type == UC_MEM_WRITE_UNMAPPED ? "write to" : "read of")) +
                           " unmapped " + hex(static_cast<uint32_t>(address)) + " (" + std::to_string(size) + " bytes)";
  pending_fault_ = true;
  // A bus fault: taken by BusFault where enabled, escalated to HardFault otherwise.
  if (fetch) {
    take_fault(what, Scb::IBUSERR, static_cast<uint32_t>(address));
  } else {
    const auto at = static_cast<uint32_t>(address);
    take_fault(what, Scb::PRECISERR, faulting_access(at).value_or(block_pc_), at);
  }
  return false;
}

// ---- sleep and hints ----------------------------------------------------------

bool Board::after_hint(uint32_t pc) {
  // The emulator ends the block at a WFE or YIELD and leaves PC past it.
  uint32_t at = pc - 2;
  uint16_t op = at >= block_pc_ ? read16(at) : 0;
  if (op != kWfe && op != kYield && pc - 4 >= block_pc_ && read16(pc - 4) == kHint32) {
    const uint16_t second = read16(pc - 2);
    at = pc - 4;
    op = second == kWfe32 ? kWfe : second == kYield32 ? kYield : 0;
  }
  if (op != kWfe && op != kYield) return false;
  add_cycles(1);
  ++busy_cycles_;
  write_pc(pc);
  if (op == kWfe) {
    if (event_register_) {
      event_register_ = false;
    } else {
      sleep(at);
    }
  }
  return true;
}

bool Board::after_wfi(uint32_t pc, uint32_t &wfi) {
  // The WFI ended the block that ran last.
  if (pc - 2 >= block_pc_ && read16(pc - 2) == kWfi) {
    wfi = pc - 2;
    return true;
  }
  if (pc - 4 >= block_pc_ && read16(pc - 4) == kHint32 && read16(pc - 2) == kWfi32) {
    wfi = pc - 4;
    return true;
  }
  return false;
}

bool Board::is_sev(uint16_t first, uint16_t second) { return first == kSev || (first == kHint32 && second == kSev32); }

void Board::sleep(uint32_t pc) {
  idle_pc_ = pc;
  asleep_ = true;
  while (true) {
    // An exception that could pre-empt wakes the core; PRIMASK delays its
    // entry, not the wake-up.
    if (const int exc = nvic_->next_to_take())
      if (nvic_->group_priority(exc) < execution_priority(false)) break;
    if (run_ends() || !sleep_to_next_event()) return;
    advance_models();
  }
  asleep_ = false;
  nvic_->changed = true;
}

}  // namespace vboard
