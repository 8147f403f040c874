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

constexpr int kUcReg[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,
                          UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9,
                          UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,
                          UC_ARM_REG_PC,  UC_ARM_REG_XPSR};

// The emulator's exception numbers, as its interrupt hook reports them.
enum UcException : uint32_t {
  kUcUndefined = 1,
  kUcSvc = 2,
  kUcBreakpoint = 7,
  kUcExceptionReturn = 8,
  kUcNoCoprocessor = 17,
  kUcInvalidState = 18,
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
// Hint instructions the emulator leaves to the board (16-bit, and the 32-bit forms after 0xF3AF).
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
  const uint32_t stacked_xpsr = ((xpsr & ~kFrameRealigned) | (realigned ? kFrameRealigned : 0)) & (thumb ? ~0u : ~kThumb);
  const uint32_t words[8] = {reg(Reg::R0), reg(Reg::R1), reg(Reg::R2), reg(Reg::R3), reg(Reg::R12), reg(Reg::LR),
                             return_addr & ~1u, stacked_xpsr};
  if (!on_psp && stack_start_ && frame < stack_start_) {
    stack_overflow("exception " + std::to_string(exc) + " stacks its frame at " + hex(frame) + " with SP " + hex(sp) +
                   " at " + where());
    return;
  }
  uint8_t *p = host_ptr(frame, sizeof(words));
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

void Board::take_fault(const std::string &what, uint32_t cfsr_bits, uint32_t return_addr,
                       std::optional<uint32_t> bfar, bool thumb) {
  const std::string text = what + " at " + where();
  note_error(text);
  if (!fault_) fault_ = text;
  const int own = (cfsr_bits & kUsageFaultStatus)   ? Nvic::kUsageFault
                  : (cfsr_bits & kBusFaultStatus)   ? Nvic::kBusFault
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
    case kUcUndefined:
      take_fault("undefined instruction", Scb::UNDEFINSTR, pc);
      break;
    case kUcInvalidState:
      take_fault("instruction at " + hex(pc) + " in ARM state (a branch target without bit 0)", Scb::INVSTATE, pc,
                 std::nullopt, false);
      break;
    case kUcNoCoprocessor:
      take_fault("coprocessor instruction at " + hex(pc) + " with CPACR " + hex(scb_->reg(Scb::CPACR)), Scb::NOCP,
                 pc);
      break;
    default:
      refuse("emulator exception " + std::to_string(intno) + " at " + hex(pc) + " is not modelled");
      break;
  }
}

bool Board::on_unmapped(int type, uint64_t address, int size) {
  const bool fetch = type == UC_MEM_FETCH_UNMAPPED;
  const std::string what = std::string(fetch ? "instruction fetch from" : (type == UC_MEM_WRITE_UNMAPPED ? "write to" : "read of")) +
                           " unmapped " + hex(static_cast<uint32_t>(address)) + " (" + std::to_string(size) + " bytes)";
  pending_fault_ = true;
  // A bus fault: taken by BusFault where enabled, escalated to HardFault otherwise.
  if (fetch) {
    take_fault(what, Scb::IBUSERR, static_cast<uint32_t>(address));
  } else {
    take_fault(what, Scb::PRECISERR, block_pc_, static_cast<uint32_t>(address));
  }
  return false;
}

// ---- sleep and hints ----------------------------------------------------------

bool Board::hint(uint32_t pc) {
  const uint16_t first = read16(pc);
  uint16_t op = first;
  uint32_t length = 2;
  if (first == kHint32) {
    const uint16_t second = read16(pc + 2);
    length = 4;
    op = second == kYield32 ? kYield : second == kWfe32 ? kWfe : second == kSev32 ? kSev : 0;
  }
  if (op != kYield && op != kWfe && op != kSev) return false;
  add_cycles(1);
  ++busy_cycles_;
  write_pc(pc + length);
  if (op == kSev) event_register_ = true;
  if (op == kWfe) {
    if (event_register_) {
      event_register_ = false;
    } else {
      sleep(pc);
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

void Board::sleep(uint32_t pc) {
  idle_pc_ = pc;
  asleep_ = true;
  while (true) {
    // An exception that could pre-empt wakes the core; PRIMASK delays its
    // entry, not the wake-up.
    if (const int exc = nvic_->next_to_take())
      if (nvic_->group_priority(exc) < execution_priority(false)) break;
    if (cond_ && (*cond_)()) {
      request_stop(Stop::kCondition);
      return;
    }
    if (now_ >= deadline_) {
      request_stop(Stop::kDeadline);
      return;
    }
    const Time target = std::min(next_event_, deadline_);
    if (target == kNever) {
      request_stop(Stop::kIdleForever);
      return;
    }
    if (target > now_) {
      const unsigned __int128 span = static_cast<unsigned __int128>(target - now_) * hz_;
      add_cycles(static_cast<uint64_t>((span + kPsPerSecond - 1) / kPsPerSecond));
    }
    advance_models();
  }
  asleep_ = false;
  nvic_->changed = true;
}

}  // namespace vboard
