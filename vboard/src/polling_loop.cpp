// The polling-loop skip. At the head of a loop whose last pass the core has
// just run, the pass is proven to repeat (loop_skip.h): the same path, the
// same reads of one peripheral register with the same result, nothing
// written, only counters moving by a constant. Whole passes are then applied
// at once, up to the loop's own exit, the last read the register's model
// vouches for, or the next event or deadline, whichever is first: the
// clock, the cycle counts, the counters and the flags, the model's read side
// effects and the bus trace end exactly where running the passes leaves
// them, and the head meets the run's checks again.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>

#include "board_detail.h"
#include "loop_skip.h"
#include "vboard/board.h"

namespace vboard {

using detail::kCountMask;
using detail::kIdleFlag;
using detail::kPeriphBase;
using detail::kPeriphSize;
using detail::kScsBase;
using detail::kScsSize;

namespace {

constexpr size_t kMaxPassBlocks = 16;
constexpr uint64_t kMaxPasses = 1ull << 40;
constexpr uint32_t kItBits = 0x0600'FC00u;  // xPSR's IT/ICI fields

bool in_flash(uint32_t addr) { return addr >= Board::kFlashBase && addr - Board::kFlashBase < Board::kFlashSize; }

}  // namespace

bool Board::skip_polling_loop(uint32_t head) {
  if (recent_count_ == 0 || guard_pending_) return false;
  const uint32_t last = recent_[(recent_count_ - 1) % kRecentBlocks];
  if (head > last || !in_flash(head)) return false;                // a head is reached by a branch back
  if (icount_[(head - kFlashBase) / 2] & kIdleFlag) return false;  // the idle loop is the idle skip's
  size_t blocks = 1;
  while (blocks <= kMaxPassBlocks && blocks <= recent_count_ &&
         recent_[(recent_count_ - blocks) % kRecentBlocks] != head)
    ++blocks;
  if (blocks > kMaxPassBlocks || blocks > recent_count_) return false;
  Backoff &b = loop_backoff_[head];
  if (b.wait) {
    --b.wait;
    return false;
  }
  if (skip_passes(head, blocks)) {
    b = Backoff{};
    return true;
  }
  b.wait = b.next;
  b.next = std::min<uint32_t>(b.next * 2, 4096);
  return false;
}

bool Board::skip_passes(uint32_t head, size_t count) {
  // The blocks of the pass just run, from the head.
  struct Block {
    uint32_t addr, n, reads;
  };
  Block blocks[kMaxPassBlocks];
  for (size_t j = 0; j < count; ++j) {
    const uint32_t a = recent_[(recent_count_ - count + j) % kRecentBlocks];
    if (!in_flash(a)) return false;
    const uint16_t cached = icount_[(a - kFlashBase) / 2];
    // An idle loop is the idle skip's; an SEV, a coprocessor instruction or a divide is not proven.
    if (!cached || (cached & ~kCountMask)) return false;
    if (!hooks_.empty() && hooks_.count(a)) return false;
    blocks[j] = {a, cached, 0};
  }

  // Not even two passes before the next event or the deadline: nothing to prove.
  uint64_t c = 0;
  for (size_t j = 0; j < count; ++j) c += blocks[j].n;
  const Time limit = std::min(next_event_, deadline_);
  if (limit <= now_) return false;
  const unsigned __int128 room = static_cast<unsigned __int128>(limit - now_) * hz_ - ps_frac_ - 1;
  const unsigned __int128 k = room / static_cast<uint64_t>(kPsPerSecond);  // cycles that stay before it
  if (k < c) return false;

  static constexpr int kRegs[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                    UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                    UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_XPSR};
  uint32_t regs[16];
  void *ptrs[16];
  for (int i = 0; i < 16; ++i) ptrs[i] = &regs[i];
  if (uc_reg_read_batch(uc_, const_cast<int *>(kRegs), ptrs, 16) != UC_ERR_OK) return false;
  if (regs[15] & kItBits) return false;

  struct {
    Model *model = nullptr;
    uint32_t offset = 0, value = 0;
    uint64_t count = 0;
    bool gated = false;
  } io;
  detail::LoopMemory mem;
  mem.code = [this](uint32_t addr, uint16_t &hw) {
    if (!in_flash(addr) || !in_flash(addr + 1)) return false;
    std::memcpy(&hw, &flash_mem_[addr - kFlashBase], 2);
    return true;
  };
  mem.load = [this](uint32_t addr, unsigned size, uint32_t &v) {
    const uint8_t *p = host_ptr(addr, size);
    if (!p) return false;
    v = 0;
    std::memcpy(&v, p, size);
    return true;
  };
  mem.is_io = [](uint32_t addr) {
    return (addr >= kPeriphBase && addr - kPeriphBase < kPeriphSize) ||
           (addr >= kScsBase && addr - kScsBase < kScsSize);
  };
  mem.io_read = [this, &io](uint32_t addr, unsigned size, uint32_t &v) {
    Installed *inst = model_at(addr);
    if (!inst) return false;
    const uint32_t off = addr - inst->model->base();
    if (!inst->model->decodes(off)) return false;
    io.gated = clocking(*inst).gated;
    if (io.gated) {
      v = 0;
      io.count = UINT64_MAX;
      return true;
    }
    const Model::RepeatedRead r = inst->model->repeated_read(off & ~3u);
    if (r.count == 0) return false;
    v = (r.value >> ((off & 3u) * 8)) & Model::lane_mask(size);
    io.model = inst->model.get();
    io.offset = off & ~3u;
    io.value = v;
    io.count = r.count;
    return true;
  };
  const std::optional<detail::LoopPass> pass = detail::prove_loop(head, regs, mem);
  if (!pass) return false;

  // The core ran the proven path in these blocks; the latest moment of a pass
  // that an event must not reach is its last block's start or its last read.
  if (pass->length != c) return false;
  uint64_t at = 0, latest = 0;
  size_t next_read = 0;
  for (size_t j = 0; j < count; ++j) {
    if (at >= c || pass->insns[at] != blocks[j].addr) return false;
    latest = at;
    at += blocks[j].n;
    while (next_read < pass->io_count && pass->io_loads[next_read] < at) {
      ++blocks[j].reads;
      ++next_read;
      latest = at;
    }
  }
  const uint64_t reads = pass->io_count;

  uint64_t passes = std::min(pass->same_path, kMaxPasses);
  if (reads) passes = std::min(passes, io.count / reads);
  // The k cycles from now stay before the limit: now_ + (ps_frac_ + k *
  // kPsPerSecond) / hz_ < limit.
  passes = static_cast<uint64_t>(std::min<unsigned __int128>(passes, (k - latest) / c + 1));
  if (passes < 2) return false;
  // A run's condition that holds at one of the loop's blocks stops it there.
  if (cond_) {
    bool holds = false;
    for (size_t j = 1; j < count && !holds; ++j) {
      block_pc_ = blocks[j].addr;
      holds = (*cond_)();
    }
    block_pc_ = head;
    if (holds) return false;
  }

  if (trace_on_) {
    for (uint64_t i = 0; i < passes; ++i)
      for (size_t j = 0; j < count; ++j) {
        add_cycles(blocks[j].n);
        busy_cycles_ += blocks[j].n;
        for (uint32_t r = 0; r < blocks[j].reads; ++r)
          trace_.push_back(
              {now_, blocks[j].addr, pass->io_addr, static_cast<uint8_t>(pass->io_size), false, io.value, io.gated});
      }
  } else {
    add_cycles(passes * c);
    busy_cycles_ += passes * c;
  }
  if (io.model && reads) io.model->skip_reads(io.offset, passes * reads);
  for (int i = 0; i < 15; ++i)
    if (pass->regs[i].stride) {
      const uint32_t v = pass->regs[i].at(passes);
      uc_reg_write(uc_, kRegs[i], &v);
    }
  const uint32_t nzcv = regs[15] & 0xF000'0000u;
  const uint32_t after = pass->nzcv_after(passes, nzcv) & 0xF000'0000u;
  if (after != nzcv) uc_reg_write(uc_, UC_ARM_REG_APSR_NZCV, &after);
  return true;
}

}  // namespace vboard
