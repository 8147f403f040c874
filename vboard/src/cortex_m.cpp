// The Cortex-M4 core around the emulator: its registers, exception entry and
// return, and the faults the chip takes.
#include <unicorn/unicorn.h>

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
};

// xPSR bit 9 in a stacked frame: the frame was realigned to 8 bytes.
constexpr uint32_t kFrameRealigned = 1u << 9;

}  // namespace

uint32_t Board::reg(Reg r) const {
  uint32_t v = 0;
  uc_reg_read(uc_, kUcReg[static_cast<int>(r)], &v);
  return v;
}

void Board::set_reg(Reg r, uint32_t v) { uc_reg_write(uc_, kUcReg[static_cast<int>(r)], &v); }

void Board::write_pc(uint32_t pc) {
  uint32_t v = pc | 1u;
  uc_reg_write(uc_, UC_ARM_REG_PC, &v);
}

// ---- exceptions -------------------------------------------------------------

void Board::enter_exception(int exc, uint32_t return_addr) {
  const uint32_t sp = reg(Reg::SP);
  const uint32_t xpsr = reg(Reg::XPSR);
  uint32_t frame = (sp - 32) & ~4u;
  const bool realigned = (sp & 4u) != 0;
  const uint32_t words[8] = {reg(Reg::R0), reg(Reg::R1), reg(Reg::R2), reg(Reg::R3), reg(Reg::R12), reg(Reg::LR),
                             return_addr & ~1u, (xpsr & ~kFrameRealigned) | (realigned ? kFrameRealigned : 0)};
  if (stack_start_ && frame < stack_start_) {
    stack_overflow("exception " + std::to_string(exc) + " stacks its frame at " + hex(frame) + " with SP " + hex(sp) +
                   " at " + where());
    return;
  }
  uint8_t *p = host_ptr(frame, sizeof(words));
  if (!p) {
    fault_ = "stack frame outside RAM at " + hex(frame) + " entering exception " + std::to_string(exc);
    errors_.push_back(*fault_);
    request_stop(Stop::kFault);
    return;
  }
  std::memcpy(p, words, sizeof(words));
  note_flash_write(frame, sizeof(words));
  const bool from_handler = !exception_stack_.empty();
  set_reg(Reg::SP, frame);
  set_reg(Reg::LR, from_handler ? 0xFFFF'FFF1 : 0xFFFF'FFF9);
  set_reg(Reg::XPSR, (xpsr & 0xF800'0000) | 0x0100'0000 | static_cast<uint32_t>(exc));
  // The core only leaves thread mode once APSR is written after xPSR.
  uint32_t nzcv = 0;
  uc_reg_read(uc_, UC_ARM_REG_APSR_NZCV, &nzcv);
  uc_reg_write(uc_, UC_ARM_REG_APSR_NZCV, &nzcv);
  nvic_->activate(exc);
  exception_stack_.push_back(exc);
  scb_->current_exception = exc;
  const uint32_t vector = read32(scb_->vtor() + 4u * static_cast<uint32_t>(exc));
  write_pc(vector);
  block_pc_ = vector & ~1u;
  if (on_exception_entry) on_exception_entry(exc);
}

void Board::return_from_exception() {
  if (exception_stack_.empty()) {
    take_fault("exception return in thread mode", Scb::INVPC, 0, false);
    return;
  }
  const int exc = exception_stack_.back();
  exception_stack_.pop_back();
  nvic_->deactivate(exc);
  const uint32_t sp = reg(Reg::SP);
  uint32_t words[8];
  read(sp, words, sizeof(words));
  for (int r = 0; r < 4; ++r) set_reg(static_cast<Reg>(r), words[r]);
  set_reg(Reg::R12, words[4]);
  set_reg(Reg::LR, words[5]);
  set_reg(Reg::SP, sp + 32 + ((words[7] & kFrameRealigned) ? 4 : 0));
  set_reg(Reg::XPSR, words[7] & ~kFrameRealigned);
  uint32_t nzcv = 0;
  uc_reg_read(uc_, UC_ARM_REG_APSR_NZCV, &nzcv);
  uc_reg_write(uc_, UC_ARM_REG_APSR_NZCV, &nzcv);
  scb_->current_exception = exception_stack_.empty() ? 0 : exception_stack_.back();
  write_pc(words[6]);
  block_pc_ = words[6] & ~1u;
  if (on_exception_return) on_exception_return(exc);
}

void Board::take_fault(const std::string &what, uint32_t cfsr_bits, uint32_t bfar, bool bfar_valid) {
  const std::string text = what + " at " + where();
  errors_.push_back(text);
  if (!fault_) fault_ = text;
  if (nvic_->active(Nvic::kHardFault) || nvic_->active(Nvic::kNmi)) {
    errors_.push_back("lockup: fault inside the HardFault handler");
    request_stop(Stop::kFault);
    return;
  }
  scb_->record_fault(cfsr_bits, bfar, bfar_valid);
  enter_exception(Nvic::kHardFault, reg(Reg::PC));
}

void Board::on_interrupt(uint32_t intno) {
  switch (intno) {
    case kUcExceptionReturn:  // a branch to EXC_RETURN
      return_from_exception();
      break;
    case kUcSvc:
      nvic_->set_pending(Nvic::kSvcall);
      if (nvic_->next_to_take() == Nvic::kSvcall) {
        enter_exception(Nvic::kSvcall, reg(Reg::PC));
      } else {
        take_fault("SVC at a priority that cannot take it", 0, 0, false);
      }
      break;
    case kUcBreakpoint:
      errors_.push_back("breakpoint at " + where());
      request_stop(Stop::kBreakpoint);
      break;
    case kUcUndefined:
      take_fault("undefined instruction", Scb::UNDEFINSTR, 0, false);
      break;
    default:
      take_fault("processor exception " + std::to_string(intno), Scb::INVSTATE, 0, false);
      break;
  }
}

bool Board::on_unmapped(int type, uint64_t address, int size) {
  const bool fetch = type == UC_MEM_FETCH_UNMAPPED;
  const std::string what = std::string(fetch ? "instruction fetch from" : (type == UC_MEM_WRITE_UNMAPPED ? "write to" : "read of")) +
                           " unmapped " + hex(static_cast<uint32_t>(address)) + " (" + std::to_string(size) + " bytes)";
  const std::string text = what + " at " + where();
  errors_.push_back(text);
  if (!fault_) fault_ = text;
  pending_fault_ = true;
  // The core resumes in HardFault, as the chip escalates a bus fault.
  if (nvic_->active(Nvic::kHardFault)) {
    stop_ = Stop::kFault;
  } else {
    scb_->record_fault(fetch ? Scb::IBUSERR : Scb::PRECISERR, static_cast<uint32_t>(address), !fetch);
    enter_exception(Nvic::kHardFault, fetch ? static_cast<uint32_t>(address) : block_pc_);
  }
  return false;
}

}  // namespace vboard
