// The stack guard. The main stack sits right above the zeroed data, so a stack
// that outgrows it overwrites globals without any fault on the chip. A store
// below the stack's start is the stack's own when the stack pointer lies
// below the start. A push writes its words before it lowers the stack
// pointer, so a store there with the stack pointer still inside the stack
// waits for a later look at it: any guarded access (a push is popped by
// reading what it wrote), and the start of the next block, which settles it.
// An ordinary store to a global leaves the stack pointer where it was.
#include <unicorn/unicorn.h>

#include <stdexcept>

#include "board_detail.h"
#include "vboard/board.h"

namespace vboard {

using detail::hex;

void Board::set_stack_guard(bool on) {
  if (stack_hook_) uc_hook_del(uc_, stack_hook_);
  stack_hook_ = 0;
  stack_start_ = 0;
  guard_pending_.reset();
  if (!on) return;
  const uint32_t start = sym("pulStack");
  if (start < kRamBase || start >= kRamBase + kRamSize) throw std::runtime_error("pulStack is not in RAM");
  stack_start_ = start;
  // A stack at the very start of RAM has nothing below it to guard but its frames.
  if (start == kRamBase) return;
  uc_hook h;
  const uc_err e = uc_hook_add(uc_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(guarded_access),
                               this, kRamBase, start - 1);
  if (e != UC_ERR_OK) throw std::runtime_error(std::string("stack guard: ") + uc_strerror(e));
  stack_hook_ = h;
}

void Board::guarded_access(uc_struct *, int type, uint64_t address, int size, int64_t, void *user) {
  Board &b = *static_cast<Board *>(user);
  if (type == UC_MEM_WRITE && !b.guard_pending_)
    b.guard_pending_ = GuardedStore{static_cast<uint32_t>(address), static_cast<uint32_t>(size), b.block_pc_};
  if (b.guard_pending_ && b.special_reg(UC_ARM_REG_MSP) < b.stack_start_) b.check_stack();
}

void Board::check_stack() {
  // The main stack's pointer, also while thread mode runs on the process stack.
  const uint32_t sp = special_reg(UC_ARM_REG_MSP);
  const GuardedStore s = *guard_pending_;
  guard_pending_.reset();
  if (sp >= stack_start_ || stop_ == Stop::kFault) return;
  stack_overflow("store of " + std::to_string(s.size) + " bytes to " + hex(s.addr) + " in the block at " +
                 name_of(s.block) + ", SP " + hex(sp));
}

void Board::stack_overflow(const std::string &what) {
  const std::string text = "stack overflow below " + hex(stack_start_) + ": " + what;
  note_error(text);
  if (!fault_) fault_ = text;
  request_stop(Stop::kFault);
}

}  // namespace vboard
