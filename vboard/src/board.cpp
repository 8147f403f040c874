/*
 * Runs a firmware image on an emulated Cortex-M4 whose peripherals are C++ models, with time
 * counted in picoseconds from the instructions executed. run() enters Unicorn repeatedly; before a
 * translated block executes, on_block() brings the models up to now_, takes a pending exception,
 * tests the stop conditions, runs hooks and charges the block's cycles. Accesses to the two
 * memory-mapped windows go to bus_read() and bus_write(). The callbacks talk to the run loop
 * through shared state: stop_ holds why the run ends, until_ an address where a block must be cut,
 * pending_fault_ a fault just taken. The constructor checks the image, maps memory, wires the
 * models and finishes with reset(), which puts the core at the reset vector.
 */
#include "vboard/board.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "board_detail.h"

namespace vboard {

using detail::hex;
using detail::kCoprocFlag;
using detail::kCountMask;
using detail::kDivideFlag;
using detail::kIdleFlag;
using detail::kPageShift;
using detail::kPeriphBase;
using detail::kPeriphSize;
using detail::kScsBase;
using detail::kScsSize;
using detail::kSevFlag;

namespace {

// An address the core never reaches, for uc_emu_start's `until`.
constexpr uint32_t kNowhere = Board::kTrapBase + 0xFF0;
// The Thumb encoding of a branch to its own address. It fills the trap page, and a block made of
// nothing else counts as an idle loop.
constexpr uint16_t kBranchToSelf = 0xE7FE;
// A coprocessor or floating-point instruction's first half-word.
bool coprocessor(uint16_t hw) { return (hw & 0xEC00) == 0xEC00; }
// SDIV and UDIV.
bool divide(uint16_t hw1, uint16_t hw2) {
  // The low four bits of the first half-word are the dividend's register; the second holds the
  // quotient's in bits 11:8 and the divisor's in bits 3:0. The masks leave these out.
  return ((hw1 & 0xFFF0) == 0xFB90 || (hw1 & 0xFFF0) == 0xFBB0) && (hw2 & 0xF0F0) == 0xF0F0;
}
// Bytes in the instruction that starts with this half-word. Top five bits of 11101, 11110 or 11111
// mark a 32-bit Thumb encoding: 0xE7FE >> 11 is 0x1C, so 2 bytes, while 0xFB90 >> 11 is 0x1F, so
// 4.
uint32_t length(uint16_t hw) {
  const uint16_t top = hw >> 11;
  return (top == 0x1D || top == 0x1E || top == 0x1F) ? 4 : 2;
}

void check(uc_err e, const char *what) {
  if (e != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(e));
}

}  // namespace

const char *to_string(Stop s) {
  switch (s) {
    case Stop::kDeadline: return "deadline";
    case Stop::kCondition: return "condition";
    case Stop::kReturned: return "returned";
    case Stop::kIdleForever: return "idle forever";
    case Stop::kFault: return "fault";
    case Stop::kUnmodelled: return "unmodelled access";
    case Stop::kBreakpoint: return "breakpoint";
  }
  // Reached only by a value outside the cases above; leaving out a default lets the compiler warn
  // about an enumerator without a name.
  return "?";
}

// The emulator's callbacks, forwarded to the board.
struct BoardHooks {
  static void block(uc_engine *, uint64_t address, uint32_t size, void *user) {
    static_cast<Board *>(user)->on_block(address, size);
  }
  static void intr(uc_engine *, uint32_t intno, void *user) { static_cast<Board *>(user)->on_interrupt(intno); }
  static bool unmapped(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t, void *user) {
    return static_cast<Board *>(user)->on_unmapped(static_cast<int>(type), address, size);
  }
  // Unicorn passes offsets within the mapped window, so this and the three callbacks below add the
  // window's base to get a bus address.
  static uint64_t periph_read(uc_engine *, uint64_t offset, unsigned size, void *user) {
    return static_cast<Board *>(user)->bus_read(kPeriphBase + static_cast<uint32_t>(offset), size, true);
  }
  static void periph_write(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *user) {
    static_cast<Board *>(user)->bus_write(kPeriphBase + static_cast<uint32_t>(offset), size,
                                          static_cast<uint32_t>(value), true);
  }
  static uint64_t scs_read(uc_engine *, uint64_t offset, unsigned size, void *user) {
    return static_cast<Board *>(user)->bus_read(kScsBase + static_cast<uint32_t>(offset), size, true);
  }
  static void scs_write(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *user) {
    static_cast<Board *>(user)->bus_write(kScsBase + static_cast<uint32_t>(offset), size, static_cast<uint32_t>(value),
                                          true);
  }
};

// models_ owns the model. The returned pointer stays valid when the vector grows, because only the
// unique_ptr moves, not the model it points to.
template <class T>
T *Board::install(std::unique_ptr<T> m, wiring::ClockGate gate) {
  T *raw = m.get();
  models_.push_back({std::move(m), gate});
  return raw;
}

Board::Board(const std::string &elf_path)
    : image_(std::make_unique<ElfImage>(elf_path)),
      flash_mem_(kFlashSize),
      ram_mem_(kRamSize),
      trap_mem_(0x1000),
      page_map_(kPeriphSize >> kPageShift, nullptr),
      icount_(kFlashSize / 2, 0) {
  // Comes first, so that a bad image is refused before an engine is opened.
  check_image();
  check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), "uc_open");
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M4), "cpu model");
  check(uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_mem_.data()), "map flash");
  // Both mappings share one host buffer, so the vector table can be read at address 0 as well as
  // at the flash base.
  check(uc_mem_map_ptr(uc_, 0, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_mem_.data()), "map boot alias");
  check(uc_mem_map_ptr(uc_, kRamBase, kRamSize, UC_PROT_ALL, ram_mem_.data()), "map ram");
  // Code that lands anywhere in the trap page spins in place instead of running on into unmapped
  // memory.
  for (size_t i = 0; i < trap_mem_.size(); i += 2) std::memcpy(&trap_mem_[i], &kBranchToSelf, 2);
  check(uc_mem_map_ptr(uc_, kTrapBase, 0x1000, UC_PROT_READ | UC_PROT_EXEC, trap_mem_.data()), "map trap");
  check(uc_mmio_map(uc_, kPeriphBase, kPeriphSize, BoardHooks::periph_read, this, BoardHooks::periph_write, this),
        "map peripherals");
  check(uc_mmio_map(uc_, kScsBase, kScsSize, BoardHooks::scs_read, this, BoardHooks::scs_write, this), "map scs");

  uc_hook h;
  check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void *>(BoardHooks::block), this, 1, 0), "block hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void *>(BoardHooks::intr), this, 1, 0), "intr hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void *>(BoardHooks::unmapped), this, 1, 0),
        "unmapped hook");

  // Order matters from here on: the clock control, the GPIO ports and the interrupt controller
  // must exist before the models that take references to them.
  rcc_ = install(std::make_unique<Rcc>(), wiring::kRcc.gate);
  flash_ = install(std::make_unique<FlashInterface>(), wiring::kFlash.gate);
  rcc_->connect_flash(*flash_);
  pwr_ = install(std::make_unique<Pwr>(), wiring::kPwr.gate);
  for (int i = 0; i < wiring::kGpioPorts; ++i)
    gpio_.push_back(install(std::make_unique<Gpio>(i, &now_), wiring::gpio(i).gate));
  i2c1_ = install(std::make_unique<I2c>(*rcc_, gpio(wiring::kI2c1Scl.port), &now_), wiring::kI2c1.gate);
  codec_ = &i2c1_->attach(std::make_unique<Cs43l22>(gpio(wiring::kCodecReset.port), &now_));
  nvic_ = install(std::make_unique<Nvic>(), wiring::kNvic.gate);
  scb_ = install(std::make_unique<Scb>(*nvic_), wiring::kScb.gate);
  spi3_ = install(std::make_unique<SpiI2s>("SPI3", SpiI2s::kBase3, *rcc_), wiring::kSpi3.gate);
  dma1_ = install(std::make_unique<Dma>(*nvic_, master_port(), *rcc_), wiring::kDma1.gate);
  spi3_->connect_tx_dma(dma1_, wiring::kSpi3Tx.stream, wiring::kSpi3Tx.channel);
  dma1_->connect(wiring::kSpi3Tx.stream, wiring::kSpi3Tx.channel, spi3_);
  // The codec's audio port: I2S3 and its master clock on PC7; its reset line on PD4.
  codec_->connect_audio(gpio('C'), *spi3_);
  spi3_->on_start = [this] { codec_->audio_changed(); };
  gpio('C').on_write = gpio('D').on_write = [this] { codec_->audio_changed(); };

  // The page map points at elements of models_, so no model may be installed after this loop: a
  // growing vector would leave the pointers dangling.
  for (auto &inst : models_) {
    const Model &m = *inst.model;
    // Models in the system control space lie outside this window and get no page here.
    if (m.base() < kPeriphBase || m.base() >= kPeriphBase + kPeriphSize) continue;
    for (uint32_t a = m.base(); a < m.base() + m.size(); a += 1u << kPageShift)
      page_map_[(a - kPeriphBase) >> kPageShift] = &inst;
  }
  for (auto &inst : models_) inst.model->on_unmodelled = [this](const std::string &what) { refuse(what); };
  codec_->on_unmodelled = i2c1_->on_unmodelled;
  rcc_->on_clock_change = [this] { on_clock_change(); };
  // Several models can share a reset register, so both the register and the bit must match; a gate
  // with mask 0 never does. The model is advanced first, so that what it did up to now_ happens
  // before its state is cleared.
  rcc_->on_reset_asserted = [this](uint32_t rstr, uint32_t bits) {
    for (auto &inst : models_)
      if (inst.gate.rstr == rstr && (inst.gate.mask & bits)) {
        inst.model->advance(now_);
        inst.model->reset();
      }
  };
  reset();
}

Board::~Board() {
  if (uc_) uc_close(uc_);
}

void Board::check_image() const {
  // True if n bytes from addr fit in the region. Subtracting the base and adding a 64-bit n keeps
  // a large size from wrapping round to a small sum.
  const auto in = [](uint32_t addr, uint64_t n, uint32_t base, uint32_t size) {
    return addr >= base && addr - base + n <= size;
  };
  const auto fail = [&](const std::string &why) { throw std::runtime_error(image_->path() + ": " + why); };
  const Segment *table = nullptr;
  for (const auto &seg : image_->segments()) {
    if (seg.bytes.empty()) continue;
    // A flashing tool writes only flash; what RAM holds at reset is the start-up's to set.
    if (!in(seg.paddr, seg.bytes.size(), kFlashBase, kFlashSize))
      fail("loadable bytes at " + hex(seg.paddr) + " (" + std::to_string(seg.bytes.size()) +
           " bytes) are not in flash");
    // The table must open a segment exactly at the flash base, with at least the two words read
    // below: the initial SP and the reset vector.
    if (seg.paddr == kFlashBase && seg.bytes.size() >= 8) table = &seg;
  }
  if (!table) fail("no vector table at " + hex(kFlashBase));
  uint32_t sp, entry;
  std::memcpy(&sp, &table->bytes[0], 4);
  std::memcpy(&entry, &table->bytes[4], 4);
  // The stack grows down from an address it never writes, so the first address past RAM is a valid
  // top, while the RAM base itself leaves no room.
  if (sp <= kRamBase || sp > kRamBase + kRamSize || (sp & 3u))
    fail("vector table: initial SP " + hex(sp) + " is not a word-aligned stack top in RAM");
  if (!in(entry & ~1u, 2, kFlashBase, kFlashSize))
    fail("vector table: reset vector " + hex(entry) + " is not in flash");
  if (!(entry & 1u)) fail("vector table: reset vector " + hex(entry) + " without the Thumb bit");
}

void Board::reset() {
  // The flash as the image left it keeps what was translated from it.
  if (flash_written_ || !shortcuts) {
    // Bytes that no segment covers read as erased flash.
    std::fill(flash_mem_.begin(), flash_mem_.end(), 0xFF);
    for (const auto &seg : image_->segments())
      if (!seg.bytes.empty()) std::memcpy(host_ptr(seg.paddr, seg.bytes.size()), seg.bytes.data(), seg.bytes.size());
    // The same flash is translated separately at each of its two addresses, so both ranges must be
    // dropped, or old code would go on running at one of them.
    uc_ctl_remove_cache(uc_, 0, kFlashSize);
    uc_ctl_remove_cache(uc_, kFlashBase, kFlashBase + kFlashSize);
    // Zero means "not decoded yet" to block_info().
    std::fill(icount_.begin(), icount_.end(), 0);
    loop_backoff_.clear();
    flash_written_ = false;
  }
  now_ = 0;
  recent_count_ = 0;
  // The models come before the clock: set_core_clock() needs the frequency that the freshly reset
  // RCC registers select.
  for (auto &inst : models_) inst.model->power_on();
  cycles_ = busy_cycles_ = 0;
  set_core_clock(rcc_->clocks().hclk_hz);
  scheduled_.clear();
  exception_stack_.clear();
  idle_pc_.reset();
  stop_.reset();
  pending_fault_ = false;
  mask_wait_ = event_register_ = asleep_ = false;
  until_ = 0;
  trace_.clear();
  errors_.clear();
  error_log_.clear();
  error_index_.clear();
  fault_.reset();
  recompute_next_event();

  for (int r = 0; r < 13; ++r) set_reg(static_cast<Reg>(r), 0);
  set_reg(Reg::LR, 0xFFFF'FFFF);
  set_reg(Reg::SP, read32(0) & ~3u);
  // Only the Thumb bit is set, the one instruction state a Cortex-M has.
  set_reg(Reg::XPSR, 0x0100'0000);
  uint32_t nzcv = 0;
  uc_reg_write(uc_, UC_ARM_REG_APSR_NZCV, &nzcv);
  write_pc(read32(4));
  // Lets where() name the reset handler before a first block has run.
  block_pc_ = read32(4) & ~1u;
}

void Board::fill_ram(uint8_t pattern) { std::fill(ram_mem_.begin(), ram_mem_.end(), pattern); }

std::string Board::where() const { return name_of(block_pc_); }

std::string Board::name_of(uint32_t addr) const {
  addr &= ~1u;
  if (auto fn = image_->function_at(addr)) return *fn + "+" + hex(addr - image_->symbol(*fn).addr);
  return hex(addr);
}

// ---- time -----------------------------------------------------------------

// n cycles of kPsPerSecond / hz_ picoseconds each, in integers: n = a * hz_ + b
// gives n * (q + r / hz_) = n * q + a * r + b * r / hz_. With hz_ below 2^32
// no product passes 2^64: n * q is the run's picoseconds, a * r < n, and
// b * r < hz_^2.
void Board::add_cycles(uint64_t n) {
  cycles_ += n;
  uint64_t a = 0, b = n;
  if (n >= hz_) {
    a = n / hz_;
    b = n % hz_;
  }
  // At 168 MHz a cycle is 5952 ps, remainder 64,000,000. Three cycles add 17,856 ps and
  // 192,000,000 to the fraction, which passes hz_ once: now_ moves 17,857 ps and 24,000,000 is
  // carried over to the next call.
  now_ += static_cast<Time>(n * ps_per_cycle_ + a * ps_rem_per_cycle_);
  ps_frac_ += b * ps_rem_per_cycle_;
  if (ps_frac_ < hz_) return;
  // The old fraction is below hz_ and each cycle adds less than hz_, so at most 16 subtractions
  // are needed, which saves a 64-bit division on the path taken for nearly every block.
  if (b <= 16) {
    do {  // a block's few cycles carry a few picoseconds at most
      ps_frac_ -= hz_;
      ++now_;
    } while (ps_frac_ >= hz_);
  } else {
    now_ += static_cast<Time>(ps_frac_ / hz_);
    ps_frac_ %= hz_;
  }
}

void Board::set_core_clock(uint64_t hz) {
  // A stopped clock counts as 1 Hz, so that the divisions here and in add_cycles() never meet
  // zero.
  hz_ = hz ? hz : 1;
  // The fraction is in units of 1/hz_ and means nothing at the new rate; less than one picosecond
  // is dropped.
  ps_frac_ = 0;
  ps_per_cycle_ = static_cast<uint64_t>(kPsPerSecond) / hz_;
  ps_rem_per_cycle_ = static_cast<uint64_t>(kPsPerSecond) % hz_;
}

void Board::on_clock_change() { set_core_clock(rcc_->clocks().hclk_hz); }

void Board::recompute_next_event() {
  Time next = kNever;
  for (auto &inst : models_) next = std::min(next, inst.model->next_event());
  for (const auto &s : scheduled_) next = std::min(next, s.at);
  next_event_ = next;
}

void Board::advance_models() {
  for (auto &inst : models_) inst.model->advance(now_);
  // The search restarts after each action, because an action may schedule others and so invalidate
  // iterators. For the same reason the action is moved out and its entry erased before it is
  // called. Actions due together run in the order they were scheduled, not by their times.
  while (true) {
    auto due = std::find_if(scheduled_.begin(), scheduled_.end(), [&](const Scheduled &s) { return s.at <= now_; });
    if (due == scheduled_.end()) break;
    auto action = std::move(due->action);
    scheduled_.erase(due);
    action();
  }
  recompute_next_event();
}

void Board::schedule(Time at, std::function<void()> action) {
  scheduled_.push_back({at, std::move(action)});
  recompute_next_event();
}

// ---- hooks and calls -------------------------------------------------------

void Board::stub(const std::string &fn, std::function<uint32_t(Board &)> impl) {
  hooks_[sym(fn)] = Hook{std::move(impl), nullptr};
}

void Board::watch(const std::string &fn, std::function<void(Board &)> on_entry) {
  watch_at(sym(fn), std::move(on_entry));
}

void Board::watch_at(uint32_t addr, std::function<void(Board &)> on_arrival) {
  // Blocks are reported at even addresses, so the Thumb bit is cleared. An address holds one hook:
  // a new stub or watch replaces the one before.
  hooks_[addr & ~1u] = Hook{nullptr, std::move(on_arrival)};
}

void Board::unhook(const std::string &fn) { hooks_.erase(sym(fn)); }

// Runs a firmware function from the host and returns its R0, or nothing if the run ended for
// another reason. In that case the registers are not restored, and the core stays where it
// stopped.
std::optional<uint32_t> Board::try_call(const std::string &fn, const std::vector<uint32_t> &args, double max_seconds) {
  if (args.size() > 4) throw std::invalid_argument("at most four arguments");
  // The registers a callee may overwrite under the ARM calling convention, with SP and PC; R4 to
  // R11 are left to the called function to preserve.
  constexpr Reg kSaved[] = {Reg::R0, Reg::R1, Reg::R2, Reg::R3, Reg::R12, Reg::SP, Reg::LR, Reg::PC};
  uint32_t saved[std::size(kSaved)];
  for (size_t i = 0; i < std::size(kSaved); ++i) saved[i] = reg(kSaved[i]);
  const uint32_t saved_xpsr = reg(Reg::XPSR);
  const uint32_t saved_block = block_pc_;

  for (size_t i = 0; i < args.size(); ++i) set_reg(static_cast<Reg>(i), args[i]);
  // Leaves 64 bytes below the interrupted code's stack untouched and aligns to 8 as the calling
  // convention asks: 0x2001FFF4 becomes 0x2001FFB0.
  set_reg(Reg::SP, (saved[5] - 64) & ~7u);
  // The function returns into the trap page, where on_block() sees the address and stops the run
  // with kReturned.
  set_reg(Reg::LR, kTrapBase | 1u);
  write_pc(sym(fn));
  // The call runs as from a debugger: a core asleep in WFI runs it and sleeps on after it.
  const bool was_asleep = asleep_;
  const std::optional<uint32_t> sleep_pc = idle_pc_;
  asleep_ = false;
  call_active_ = true;
  const Stop s = run(now_ + from_seconds(max_seconds), nullptr);
  call_active_ = false;
  if (s != Stop::kReturned) return std::nullopt;
  if (was_asleep) {
    asleep_ = true;
    idle_pc_ = sleep_pc;
  }
  const uint32_t result = reg(Reg::R0);
  for (size_t i = 0; i < std::size(kSaved); ++i)
    if (kSaved[i] != Reg::PC) set_reg(kSaved[i], saved[i]);
  set_reg(Reg::XPSR, saved_xpsr);
  write_pc(saved[7]);
  block_pc_ = saved_block;
  return result;
}

uint32_t Board::call(const std::string &fn, const std::vector<uint32_t> &args, double max_seconds) {
  auto r = try_call(fn, args, max_seconds);
  if (!r) {
    std::string why = "call to " + fn + " did not return; core at " + where();
    for (const auto &e : errors_) why += "; " + e;
    throw std::runtime_error(why);
  }
  return *r;
}

// ---- running ---------------------------------------------------------------

Stop Board::run_for(double seconds) { return run(now_ + from_seconds(seconds), nullptr); }

Stop Board::run_until(const std::function<bool()> &cond, double max_seconds) {
  // Tested before anything runs, so a condition that already holds costs no time.
  if (cond()) return Stop::kCondition;
  return run(now_ + from_seconds(max_seconds), &cond);
}

Stop Board::run_to(const std::string &fn, double max_seconds) {
  const uint32_t target = sym(fn);
  // Holds when a block begins at the function's first instruction, before that block executes.
  std::function<bool()> at = [this, target] { return block_pc_ == target; };
  return run_until(at, max_seconds);
}

void Board::note_error(const std::string &text) {
  auto it = error_index_.find(text);
  // Once the log is full, a new text is counted under the shared kMoreErrors entry. That entry is
  // created on first need, so the log can hold one more than kMaxDistinctErrors.
  if (it == error_index_.end() && error_log_.size() >= kMaxDistinctErrors) it = error_index_.find(kMoreErrors);
  if (it != error_index_.end()) {
    ++error_log_[it->second].count;
    return;
  }
  const std::string &kept = error_log_.size() < kMaxDistinctErrors ? text : kMoreErrors;
  error_index_.emplace(kept, error_log_.size());
  error_log_.push_back({kept, 1, now_});
  errors_.push_back(kept);
}

void Board::refuse(const std::string &what) {
  note_error(what + " at " + where());
  request_stop(Stop::kUnmodelled);
}

void Board::request_stop(Stop s) {
  // The first reason wins; later requests in the same run only repeat the stop.
  if (!stop_) stop_ = s;
  uc_emu_stop(uc_);
}

Stop Board::run(Time deadline, const std::function<bool()> *cond) {
  deadline_ = deadline;
  cond_ = cond;
  stop_.reset();
  spi3_->bulk = shortcuts;
  // A core that slept when the last run ended goes on sleeping; asleep_ therefore requires
  // idle_pc_ to be set.
  if (asleep_) sleep(*idle_pc_);
  while (!stop_) {
    const uint32_t pc = reg(Reg::PC);
    const uc_err e = uc_emu_start(uc_, pc | 1u, until_ ? until_ : kNowhere, 0, 0);
    // The block was cut here on purpose. With until_ cleared, the next pass starts a new block at
    // this address, and on_block() examines the instruction at its head.
    if (until_ && reg(Reg::PC) == until_) {
      until_ = 0;
      continue;
    }
    if (e == UC_ERR_OK && !stop_) {
      // The emulator returns after a WFI, with PC past it.
      uint32_t wfi = 0;
      if (after_wfi(reg(Reg::PC), wfi)) sleep(wfi);
      continue;
    }
    // A fault taken in a callback stops the emulator too. Unless it ended the run as kFault, the
    // stop is withdrawn and execution resumes at the PC now set.
    if (pending_fault_) {
      pending_fault_ = false;
      if (stop_ == Stop::kFault) break;
      stop_.reset();
      continue;
    }
    // after_hint() is asked first; only an instruction it does not account for becomes an
    // undefined-instruction fault.
    if (e == UC_ERR_INSN_INVALID && !stop_) {
      const uint32_t at = reg(Reg::PC) & ~1u;
      if (!after_hint(at)) undefined_instruction(at);
      continue;
    }
    if (e != UC_ERR_OK && !stop_) {
      const std::string text = std::string("emulator: ") + uc_strerror(e) + " at " + where();
      note_error(text);
      if (!fault_) fault_ = text;
      stop_ = Stop::kFault;
    }
  }
  cond_ = nullptr;
  // What the host reads of the models afterwards stands at the time reached.
  advance_models();
  return *stop_;
}

// Returns true if the block must not go on as translated. Take a 12-byte block at 0x100 with a
// 4-byte UDIV at 0x104: the first call cuts it at 0x104, so that the divisor is final when tested.
// The second call, at 0x104, faults on a zero divisor or else lets the division run alone up to
// 0x108, and the remainder starts as a block of its own.
bool Board::check_instructions(uint32_t address, uint32_t size) {
  const bool divide_trap = scb_->divide_by_zero_trap();
  for (uint32_t off = 0; off < size;) {
    uint16_t hw[2] = {};
    // The last half-word is read alone, so that the read never passes the block's end.
    read(address + off, hw, off + 4 <= size ? 4 : 2);
    const uint32_t at = address + off, n = length(hw[0]);
    off += n;
    const bool cop = coprocessor(hw[0]), div = divide_trap && divide(hw[0], hw[1]);
    if (!cop && !div) continue;
    // The block is translated again to end before the instruction, or after it.
    const auto run_to = [&](uint32_t until) {
      until_ = until;
      // The cached translation runs through the whole block; without dropping it the emulator
      // would not stop at until_.
      uc_ctl_remove_cache(uc_, address, address + size);
      uc_emu_stop(uc_);
      return true;
    };
    if (at != address) return run_to(at);
    if (cop) {
      take_fault("coprocessor instruction with CPACR " + hex(scb_->reg(Scb::CPACR)), Scb::NOCP, at);
      return true;
    }
    if (reg(static_cast<Reg>(hw[1] & 0xF)) == 0) {
      take_fault("division by zero with CCR.DIV_0_TRP", Scb::DIVBYZERO, at);
      return true;
    }
    // A division that ends the block needs no cut, so the block simply runs.
    return off < size && run_to(at + n);
  }
  return false;
}

// Packs the block's instruction count and its flags into one word. Results for the main flash
// address range are cached per half-word; blocks elsewhere, such as in RAM, are decoded at each
// entry.
uint16_t Board::block_info(uint32_t address, uint32_t size) {
  const bool in_flash = address >= kFlashBase && address - kFlashBase < kFlashSize;
  if (in_flash) {
    if (const uint16_t cached = icount_[(address - kFlashBase) / 2]) return cached;
  }
  uint32_t count = 0;
  uint16_t first = 0;
  bool sev = false, coproc = false, div = false;
  for (uint32_t off = 0; off < size;) {
    uint16_t hw[2] = {};
    read(address + off, hw, off + 4 <= size ? 4 : 2);
    if (off == 0) first = hw[0];
    sev |= is_sev(hw[0], hw[1]);
    coproc |= coprocessor(hw[0]);
    div |= divide(hw[0], hw[1]);
    off += length(hw[0]);
    ++count;
  }
  // Keeps the result non-zero, since a zero in the cache means "not decoded".
  if (count == 0) count = 1;
  const bool idle = size == 2 && first == kBranchToSelf;
  // The count saturates at kCountMask, so that it cannot spill into the flag bits.
  const auto info = static_cast<uint16_t>(std::min<uint32_t>(count, kCountMask) | (idle ? kIdleFlag : 0) |
                                          (sev ? kSevFlag : 0) | (coproc ? kCoprocFlag : 0) | (div ? kDivideFlag : 0));
  if (in_flash) icount_[(address - kFlashBase) / 2] = info;
  return info;
}

bool Board::run_ends() {
  // Tested before the deadline, so a condition that comes true exactly at the deadline is reported
  // as kCondition.
  if (cond_ && (*cond_)()) {
    request_stop(Stop::kCondition);
    return true;
  }
  if (now_ >= deadline_) {
    request_stop(Stop::kDeadline);
    return true;
  }
  return false;
}

bool Board::sleep_to_next_event() {
  const Time target = std::min(next_event_, deadline_);
  // No model, scheduled action or deadline would ever wake the core.
  if (target == kNever) {
    request_stop(Stop::kIdleForever);
    return false;
  }
  if (target > now_) {
    // In 64 bits this product would overflow at 168 MHz after about 0.11 s of sleep.
    const unsigned __int128 span = static_cast<unsigned __int128>(target - now_) * hz_;
    // Rounded up, so that now_ reaches the target: 1000 ps at 168 MHz is 0.168 of a cycle and
    // becomes one. Rounding down would add nothing and leave time standing still.
    add_cycles(static_cast<uint64_t>((span + kPsPerSecond - 1) / kPsPerSecond));
  }
  return true;
}

void Board::on_block(uint64_t address64, uint32_t size) {
  const auto address = static_cast<uint32_t>(address64);
  if (guard_pending_) check_stack();
  block_pc_ = address;
  if (stop_) {
    uc_emu_stop(uc_);
    return;
  }
  if (address >= kTrapBase && address < kTrapBase + 0x1000) {
    if (call_active_ && address == kTrapBase) {
      request_stop(Stop::kReturned);
      return;
    }
  }
  uint16_t info = 0;
  while (true) {
    // Comes before the exception check, so that an interrupt raised by an event due now is taken
    // at this block and not the next.
    if (now_ >= next_event_) advance_models();
    if (nvic_->changed || mask_wait_) {
      // Cleared before the question is asked. mask_wait_ is set again below if an exception is
      // pending but held back, so that later blocks keep asking: the controller's flag tells of
      // pending and active changes, not of the core's masks.
      nvic_->changed = mask_wait_ = false;
      // The masks are read only when something is pending: they decide whether it waits.
      if (const int exc = nvic_->next_to_take()) {
        // A lower number is more urgent, and an equal one does not pre-empt.
        if (nvic_->group_priority(exc) < execution_priority()) {
          enter_exception(exc, address);
          return;
        }
        mask_wait_ = true;
      }
    }
    if (run_ends()) return;
    info = block_info(address, size);
    // With CPACR clear (the board refuses to set it) a coprocessor instruction
    // faults, and with CCR.DIV_0_TRP a divide by zero: the block runs up to
    // such an instruction, which is checked before it runs.
    if (!until_ && ((info & kCoprocFlag) || ((info & kDivideFlag) && scb_->divide_by_zero_trap())) &&
        check_instructions(address, size))
      return;
    block_size_ = size;
    // After the stops: a run that ends here enters this block again when it
    // goes on, and a hook runs once per entry.
    if (!hooks_.empty()) {
      auto it = hooks_.find(address);
      if (it != hooks_.end()) {
        if (it->second.watch) it->second.watch(*this);
        if (it->second.stub) {
          const uint32_t r = it->second.stub(*this);
          set_reg(Reg::R0, r);
          write_pc(reg(Reg::LR));
          return;
        }
      }
    }
    // Skipped passes of a polling loop end at its head, which meets the checks again.
    if (!shortcuts || until_ || !skip_polling_loop(address)) break;
  }
  // A ring buffer of the latest block addresses; recent_count_ keeps growing and its remainder
  // picks the slot.
  recent_[recent_count_++ % kRecentBlocks] = address;

  const uint32_t n = info & kCountMask;
  // One cycle per instruction, charged before the block executes. Time skipped in
  // sleep_to_next_event() goes to cycles_ only, so busy_cycles_ leaves it out.
  busy_cycles_ += n;
  add_cycles(n);
  // The emulator runs SEV as a no-op; a WFE ends its block, so the SEV comes first.
  if (info & kSevFlag) event_register_ = true;
  if (info & kIdleFlag) {
    // The next event may pend an interrupt, which is taken when the loop's branch enters this
    // block again.
    idle_pc_ = address;
    if (idle_skip) sleep_to_next_event();
  } else {
    idle_pc_.reset();
  }
}

}  // namespace vboard
