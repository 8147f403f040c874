#include "vboard/board.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace vboard {

namespace {

constexpr uint32_t kPeriphBase = 0x4000'0000, kPeriphSize = 0x0008'0000;  // APB1, APB2 and AHB1
constexpr uint32_t kScsBase = 0xE000'E000, kScsSize = 0x1000;
constexpr uint32_t kPageShift = 10;
// An address the core never reaches, for uc_emu_start's `until`.
constexpr uint32_t kNowhere = Board::kTrapBase + 0xFF0;
constexpr uint16_t kBranchToSelf = 0xE7FE;
constexpr uint16_t kIdleFlag = 0x8000;

constexpr int kUcReg[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,
                          UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9,
                          UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,
                          UC_ARM_REG_PC,  UC_ARM_REG_XPSR};

void check(uc_err e, const char *what) {
  if (e != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(e));
}

std::string hex(uint32_t v) {
  std::ostringstream o;
  o << "0x" << std::hex << v;
  return o.str();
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
    static_cast<Board *>(user)->bus_write(kScsBase + static_cast<uint32_t>(offset), size,
                                          static_cast<uint32_t>(value), true);
  }
};

template <class T>
T *Board::install(std::unique_ptr<T> m, Gate gate) {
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
  check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), "uc_open");
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M4), "cpu model");
  check(uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_mem_.data()), "map flash");
  check(uc_mem_map_ptr(uc_, 0, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_mem_.data()), "map boot alias");
  check(uc_mem_map_ptr(uc_, kRamBase, kRamSize, UC_PROT_ALL, ram_mem_.data()), "map ram");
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

  rcc_ = install(std::make_unique<Rcc>());
  flash_ = install(std::make_unique<FlashInterface>());
  rcc_->connect_flash(*flash_);
  pwr_ = install(std::make_unique<Pwr>(), {Rcc::APB1ENR, Rcc::APB1RSTR, 1u << 28});
  for (int i = 0; i < 4; ++i)
    gpio_.push_back(install(std::make_unique<Gpio>(i, &now_), {Rcc::AHB1ENR, Rcc::AHB1RSTR, 1u << i}));
  i2c1_ = install(std::make_unique<I2c>(*rcc_, *gpio_[1], &now_), {Rcc::APB1ENR, Rcc::APB1RSTR, 1u << 21});
  codec_ = &i2c1_->attach(std::make_unique<Cs43l22>(*gpio_[3], &now_));
  nvic_ = install(std::make_unique<Nvic>());
  scb_ = install(std::make_unique<Scb>(*nvic_));
  spi3_ = install(std::make_unique<SpiI2s>("SPI3", SpiI2s::kBase3, *rcc_), {Rcc::APB1ENR, Rcc::APB1RSTR, 1u << 15});
  dma1_ = install(std::make_unique<Dma>(*nvic_, master_port(), *rcc_), {Rcc::AHB1ENR, Rcc::AHB1RSTR, 1u << 21});
  // Stream 7, channel 0 serves SPI3's transmit request.
  spi3_->connect_tx_dma(dma1_, 7, 0);
  dma1_->connect(7, 0, spi3_);
  // The codec's audio port: I2S3 and its master clock on PC7; its reset line on PD4.
  codec_->connect_audio(*gpio_[2], *spi3_);
  spi3_->on_start = [this] { codec_->audio_changed(); };
  gpio_[2]->on_write = gpio_[3]->on_write = [this] { codec_->audio_changed(); };

  for (auto &inst : models_) {
    const Model &m = *inst.model;
    if (m.base() < kPeriphBase || m.base() >= kPeriphBase + kPeriphSize) continue;
    for (uint32_t a = m.base(); a < m.base() + m.size(); a += 1u << kPageShift)
      page_map_[(a - kPeriphBase) >> kPageShift] = &inst;
  }
  for (auto &inst : models_)
    inst.model->on_unmodelled = [this](const std::string &what) {
      errors_.push_back(what + " at " + where());
      request_stop(Stop::kUnmodelled);
    };
  codec_->on_unmodelled = i2c1_->on_unmodelled;
  rcc_->on_clock_change = [this] { on_clock_change(); };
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

void Board::reset() {
  std::fill(flash_mem_.begin(), flash_mem_.end(), 0xFF);
  for (const auto &seg : image_->segments()) {
    if (seg.bytes.empty()) continue;
    uint8_t *dst = host_ptr(seg.paddr, seg.bytes.size());
    if (!dst || seg.paddr < kFlashBase) throw std::runtime_error("image segment outside flash at " + hex(seg.paddr));
    std::memcpy(dst, seg.bytes.data(), seg.bytes.size());
  }
  uc_ctl_remove_cache(uc_, kFlashBase, kFlashBase + kFlashSize);
  std::fill(icount_.begin(), icount_.end(), 0);
  now_ = time_base_ = 0;
  for (auto &inst : models_) inst.model->power_on();
  cycles_ = cycles_base_ = busy_cycles_ = 0;
  hz_ = rcc_->clocks().hclk_hz;
  scheduled_.clear();
  exception_stack_.clear();
  idle_pc_.reset();
  stop_.reset();
  pending_fault_ = false;
  trace_.clear();
  errors_.clear();
  fault_.reset();
  recompute_next_event();

  for (int r = 0; r < 13; ++r) set_reg(static_cast<Reg>(r), 0);
  set_reg(Reg::LR, 0xFFFF'FFFF);
  set_reg(Reg::SP, read32(0) & ~3u);
  set_reg(Reg::XPSR, 0x0100'0000);
  uint32_t nzcv = 0;
  uc_reg_write(uc_, UC_ARM_REG_APSR_NZCV, &nzcv);
  write_pc(read32(4));
  block_pc_ = read32(4) & ~1u;
}

void Board::fill_ram(uint8_t pattern) { std::fill(ram_mem_.begin(), ram_mem_.end(), pattern); }

// ---- memory ---------------------------------------------------------------

uint8_t *Board::host_ptr(uint32_t addr, size_t n) {
  auto within = [&](uint32_t base, size_t size) { return addr >= base && addr - base + n <= size; };
  if (within(kFlashBase, kFlashSize)) return &flash_mem_[addr - kFlashBase];
  if (within(0, kFlashSize)) return &flash_mem_[addr];
  if (within(kRamBase, kRamSize)) return &ram_mem_[addr - kRamBase];
  if (within(kTrapBase, trap_mem_.size())) return &trap_mem_[addr - kTrapBase];
  return nullptr;
}

BusPort Board::master_port() {
  BusPort port;
  port.memory = [this](uint32_t addr) -> std::pair<const uint8_t *, size_t> {
    auto from = [&](const std::vector<uint8_t> &mem, uint32_t base) -> std::pair<const uint8_t *, size_t> {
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
    const bool gated = inst->gate.mask && !rcc_->enabled(inst->gate.enr, inst->gate.mask);
    const bool held = inst->gate.mask && (rcc_->reg(inst->gate.rstr) & inst->gate.mask);
    if (!gated && !held) inst->model->write(addr - inst->model->base(), size, value);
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
  for (size_t i = 0; i < n; ++i) o[i] = static_cast<uint8_t>(bus_read(addr + static_cast<uint32_t>(i), 1, false));
}

void Board::write(uint32_t addr, const void *in, size_t n) {
  if (n == 0) return;  // the buffer may be null then, and memcpy must not see it
  if (uint8_t *p = host_ptr(addr, n)) {
    std::memcpy(p, in, n);
    return;
  }
  const auto *b = static_cast<const uint8_t *>(in);
  for (size_t i = 0; i < n; ++i) bus_write(addr + static_cast<uint32_t>(i), 1, b[i], false);
}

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

// ---- registers ------------------------------------------------------------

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

std::string Board::where() const {
  if (auto fn = image_->function_at(block_pc_)) return *fn + "+" + hex(block_pc_ - image_->symbol(*fn).addr);
  return hex(block_pc_);
}

// ---- bus ------------------------------------------------------------------

Board::Installed *Board::model_at(uint32_t addr) {
  if (addr >= kPeriphBase && addr < kPeriphBase + kPeriphSize) return page_map_[(addr - kPeriphBase) >> kPageShift];
  for (auto &inst : models_)
    if (inst.model->contains(addr)) return &inst;
  return nullptr;
}

uint32_t Board::bus_read(uint32_t addr, unsigned size, bool traced) {
  Installed *inst = model_at(addr);
  if (!inst || !inst->model->decodes(addr - inst->model->base())) {
    if (traced) {
      errors_.push_back("unmodelled read of " + hex(addr) + " (" + std::to_string(size) + " bytes) at " + where());
      request_stop(Stop::kUnmodelled);
    }
    return 0;
  }
  const bool gated = inst->gate.mask && !rcc_->enabled(inst->gate.enr, inst->gate.mask);
  uint32_t v = 0;
  if (!gated) {
    inst->model->advance(now_);
    v = inst->model->read(addr - inst->model->base(), size);
  }
  if (traced) {
    if (trace_on_) trace_.push_back({now_, block_pc_, addr, static_cast<uint8_t>(size), false, v, gated});
    recompute_next_event();
  }
  return v;
}

void Board::bus_write(uint32_t addr, unsigned size, uint32_t value, bool traced) {
  Installed *inst = model_at(addr);
  if (!inst || !inst->model->decodes(addr - inst->model->base())) {
    if (traced) {
      errors_.push_back("unmodelled write of " + hex(value) + " to " + hex(addr) + " (" + std::to_string(size) +
                        " bytes) at " + where());
      request_stop(Stop::kUnmodelled);
    }
    return;
  }
  const bool gated = inst->gate.mask && !rcc_->enabled(inst->gate.enr, inst->gate.mask);
  const bool held = inst->gate.mask && (rcc_->reg(inst->gate.rstr) & inst->gate.mask);
  if (!gated && !held) {
    inst->model->advance(now_);
    inst->model->write(addr - inst->model->base(), size, value);
  }
  if (traced && trace_on_) trace_.push_back({now_, block_pc_, addr, static_cast<uint8_t>(size), true, value, gated});
  recompute_next_event();
}

// ---- time -----------------------------------------------------------------

void Board::add_cycles(uint64_t n) {
  cycles_ += n;
  const unsigned __int128 elapsed = static_cast<unsigned __int128>(cycles_ - cycles_base_) * kPsPerSecond;
  now_ = time_base_ + static_cast<Time>(elapsed / hz_);
}

void Board::on_clock_change() {
  time_base_ = now_;
  cycles_base_ = cycles_;
  const uint32_t hz = rcc_->clocks().hclk_hz;
  hz_ = hz ? hz : 1;
}

void Board::recompute_next_event() {
  Time next = kNever;
  for (auto &inst : models_) next = std::min(next, inst.model->next_event());
  for (const auto &s : scheduled_) next = std::min(next, s.at);
  next_event_ = next;
}

void Board::advance_models() {
  for (auto &inst : models_) inst.model->advance(now_);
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
  hooks_[sym(fn)] = Hook{nullptr, std::move(on_entry)};
}

void Board::unhook(const std::string &fn) { hooks_.erase(sym(fn)); }

std::optional<uint32_t> Board::try_call(const std::string &fn, const std::vector<uint32_t> &args,
                                        double max_seconds) {
  if (args.size() > 4) throw std::invalid_argument("at most four arguments");
  constexpr Reg kSaved[] = {Reg::R0, Reg::R1, Reg::R2, Reg::R3, Reg::R12, Reg::SP, Reg::LR, Reg::PC};
  uint32_t saved[std::size(kSaved)];
  for (size_t i = 0; i < std::size(kSaved); ++i) saved[i] = reg(kSaved[i]);
  const uint32_t saved_xpsr = reg(Reg::XPSR);
  const uint32_t saved_block = block_pc_;

  for (size_t i = 0; i < args.size(); ++i) set_reg(static_cast<Reg>(i), args[i]);
  set_reg(Reg::SP, (saved[5] - 64) & ~7u);
  set_reg(Reg::LR, kTrapBase | 1u);
  write_pc(sym(fn));
  call_active_ = true;
  const Stop s = run(now_ + from_seconds(max_seconds), nullptr);
  call_active_ = false;
  if (s != Stop::kReturned) return std::nullopt;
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
  if (cond()) return Stop::kCondition;
  return run(now_ + from_seconds(max_seconds), &cond);
}

Stop Board::run_to(const std::string &fn, double max_seconds) {
  const uint32_t target = sym(fn);
  std::function<bool()> at = [this, target] { return block_pc_ == target; };
  return run_until(at, max_seconds);
}

void Board::request_stop(Stop s) {
  if (!stop_) stop_ = s;
  uc_emu_stop(uc_);
}

Stop Board::run(Time deadline, const std::function<bool()> *cond) {
  deadline_ = deadline;
  cond_ = cond;
  stop_.reset();
  while (!stop_) {
    const uint32_t pc = reg(Reg::PC);
    const uc_err e = uc_emu_start(uc_, pc | 1u, kNowhere, 0, 0);
    if (pending_fault_) {
      pending_fault_ = false;
      if (stop_ == Stop::kFault) break;
      stop_.reset();
      continue;
    }
    if (e == UC_ERR_INSN_INVALID && !stop_) {
      // The core takes an undefined instruction as a usage fault, escalated.
      take_fault("undefined instruction", 1u << 16, 0, false);
      continue;
    }
    if (e != UC_ERR_OK && !stop_) {
      errors_.push_back(std::string("emulator: ") + uc_strerror(e) + " at " + where());
      if (!fault_) fault_ = errors_.back();
      stop_ = Stop::kFault;
    }
  }
  cond_ = nullptr;
  // What the host reads of the models afterwards stands at the time reached.
  advance_models();
  return *stop_;
}

uint32_t Board::block_instructions(uint32_t address, uint32_t size, bool &idle) {
  const bool in_flash = address >= kFlashBase && address - kFlashBase < kFlashSize;
  if (in_flash) {
    const uint16_t cached = icount_[(address - kFlashBase) / 2];
    if (cached) {
      idle = cached & kIdleFlag;
      return cached & ~kIdleFlag;
    }
  }
  uint32_t count = 0;
  uint16_t first = 0;
  for (uint32_t off = 0; off < size;) {
    uint16_t hw = 0;
    read(address + off, &hw, 2);
    if (off == 0) first = hw;
    const uint16_t top = hw >> 11;
    off += (top == 0x1D || top == 0x1E || top == 0x1F) ? 4 : 2;
    ++count;
  }
  if (count == 0) count = 1;
  idle = size == 2 && first == kBranchToSelf;
  if (in_flash) icount_[(address - kFlashBase) / 2] = static_cast<uint16_t>(std::min<uint32_t>(count, 0x7FFF) | (idle ? kIdleFlag : 0));
  return count;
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
  if (now_ >= next_event_) advance_models();
  if (nvic_->changed) {
    nvic_->changed = false;
    if (const int exc = nvic_->next_to_take()) {
      enter_exception(exc, address);
      return;
    }
  }
  if (cond_ && (*cond_)()) {
    request_stop(Stop::kCondition);
    return;
  }
  if (now_ >= deadline_) {
    request_stop(Stop::kDeadline);
    return;
  }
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

  bool idle = false;
  const uint32_t n = block_instructions(address, size, idle);
  busy_cycles_ += n;
  add_cycles(n);
  if (idle) {
    idle_pc_ = address;
    if (!idle_skip) return;
    const Time target = std::min(next_event_, deadline_);
    if (target == kNever) {
      request_stop(Stop::kIdleForever);
      return;
    }
    if (target > now_) {
      const unsigned __int128 span = static_cast<unsigned __int128>(target - now_) * hz_;
      add_cycles(static_cast<uint64_t>((span + kPsPerSecond - 1) / kPsPerSecond));
    }
  } else {
    idle_pc_.reset();
  }
}

// ---- exceptions -------------------------------------------------------------

void Board::enter_exception(int exc, uint32_t return_addr) {
  const uint32_t sp = reg(Reg::SP);
  const uint32_t xpsr = reg(Reg::XPSR);
  uint32_t frame = (sp - 32) & ~4u;
  const bool realigned = (sp & 4u) != 0;
  const uint32_t words[8] = {reg(Reg::R0), reg(Reg::R1), reg(Reg::R2), reg(Reg::R3), reg(Reg::R12), reg(Reg::LR),
                             return_addr & ~1u, (xpsr & ~(1u << 9)) | (realigned ? 1u << 9 : 0)};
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
    take_fault("exception return in thread mode", 1u << 18, 0, false);  // INVPC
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
  set_reg(Reg::SP, sp + 32 + ((words[7] & (1u << 9)) ? 4 : 0));
  set_reg(Reg::XPSR, words[7] & ~(1u << 9));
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
    case 8:  // exception return through EXC_RETURN
      return_from_exception();
      break;
    case 2:  // SVC
      nvic_->set_pending(Nvic::kSvcall);
      if (nvic_->next_to_take() == Nvic::kSvcall) {
        enter_exception(Nvic::kSvcall, reg(Reg::PC));
      } else {
        take_fault("SVC at a priority that cannot take it", 0, 0, false);
      }
      break;
    case 7:  // BKPT
      errors_.push_back("breakpoint at " + where());
      request_stop(Stop::kBreakpoint);
      break;
    case 1:  // undefined instruction
      take_fault("undefined instruction", 1u << 16, 0, false);
      break;
    default:
      take_fault("processor exception " + std::to_string(intno), 1u << 17, 0, false);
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
    scb_->record_fault(fetch ? 1u << 8 : 1u << 9, static_cast<uint32_t>(address), !fetch);
    enter_exception(Nvic::kHardFault, fetch ? static_cast<uint32_t>(address) : block_pc_);
  }
  return false;
}

}  // namespace vboard
