// The virtual board: an emulated Cortex-M4 running the firmware image, with
// the peripheral models on one bus and one virtual clock.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "vboard/elf_image.h"
#include "vboard/model.h"
#include "vboard/models/cs43l22.h"
#include "vboard/models/dma.h"
#include "vboard/models/gpio.h"
#include "vboard/models/i2c.h"
#include "vboard/models/nvic.h"
#include "vboard/models/rcc.h"
#include "vboard/models/register_file.h"
#include "vboard/models/scb.h"
#include "vboard/models/spi_i2s.h"
#include "vboard/wiring.h"

struct uc_struct;

namespace vboard {

struct BusAccess {
  Time time;
  uint32_t pc;  // start of the block that made the access
  uint32_t addr;
  uint8_t size;
  bool write;
  uint32_t value;
  bool gated;  // the peripheral's clock was off: ignored, read as 0
};

// An error the run met, once however often it recurs.
struct Error {
  std::string text;
  uint64_t count;  // how often it occurred
  Time first;      // when it first occurred
};

enum class Stop {
  kDeadline,     // the virtual time ran out
  kCondition,    // the condition of run_until held
  kReturned,     // a call() returned
  kIdleForever,  // idling with nothing left that could ever wake the core
  kFault,        // a fault the core cannot take (lockup), or an emulator error
  kUnmodelled,   // an access to an address no model covers, or a mode or setting the board does not model
  kBreakpoint,
};
const char *to_string(Stop s);

// Registers of the core, as the board reads and writes them.
enum class Reg { R0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, R11, R12, SP, LR, PC, XPSR };

class Board {
 public:
  static constexpr uint32_t kFlashBase = 0x0800'0000, kFlashSize = 1u << 20;
  static constexpr uint32_t kRamBase = 0x2000'0000, kRamSize = 128u << 10;
  // A page outside the image where calls from the host return to.
  static constexpr uint32_t kTrapBase = 0x1FFF'0000;

  explicit Board(const std::string &elf_path);
  ~Board();
  Board(const Board &) = delete;
  Board &operator=(const Board &) = delete;

  const ElfImage &image() const { return *image_; }
  uint32_t sym(const std::string &name) const { return image_->symbol(name).addr; }

  // Power-on: models to reset values, image (re)loaded into flash, SP and PC
  // from the vector table. RAM keeps what it held (see fill_ram).
  void reset();
  void fill_ram(uint8_t pattern);

  Stop run_for(double seconds);
  // The condition is asked at the start of every block the core runs. Of a
  // polling loop skipped whole (see `shortcuts`) it is asked at each of the
  // loop's blocks before the passes are skipped and at its head after them;
  // in between only the loop's counters and the clock move: a condition on
  // those that is to stop inside such a loop needs the shortcuts off.
  Stop run_until(const std::function<bool()> &cond, double max_seconds);
  // Runs until the core enters the function `fn` (its first instruction).
  Stop run_to(const std::string &fn, double max_seconds);
  // Calls a firmware function with up to four arguments and returns R0, or
  // nothing when it has not returned within max_seconds of virtual time.
  // Interrupts are still taken while it runs.
  std::optional<uint32_t> try_call(const std::string &fn, const std::vector<uint32_t> &args = {},
                                   double max_seconds = 1.0);
  uint32_t call(const std::string &fn, const std::vector<uint32_t> &args = {}, double max_seconds = 1.0);

  // Replaces a function: on entry `impl` runs on the host and its result
  // returns to the caller in R0.
  void stub(const std::string &fn, std::function<uint32_t(Board &)> impl);
  // Runs `on_entry` on the host each time the function is entered.
  void watch(const std::string &fn, std::function<void(Board &)> on_entry);
  // The same for a block that starts at `addr` (a return address, say); it
  // may be called from a watch.
  void watch_at(uint32_t addr, std::function<void(Board &)> on_arrival);
  void unhook(const std::string &fn);
  // A host action at a virtual time.
  void schedule(Time at, std::function<void()> action);

  // Memory, as a debugger sees it (peripheral addresses go to the models).
  uint32_t read32(uint32_t addr);
  uint16_t read16(uint32_t addr);
  uint8_t read8(uint32_t addr);
  void read(uint32_t addr, void *out, size_t n);
  void write32(uint32_t addr, uint32_t v);
  void write16(uint32_t addr, uint16_t v);
  void write8(uint32_t addr, uint8_t v);
  void write(uint32_t addr, const void *in, size_t n);

  uint32_t reg(Reg r) const;
  void set_reg(Reg r, uint32_t v);
  // Start of the block the core executed last.
  uint32_t pc() const { return block_pc_; }
  std::string where() const;                 // "function+offset" of pc()
  std::string name_of(uint32_t addr) const;  // "function+offset", or the address

  Time now() const { return now_; }
  double seconds() const { return to_seconds(now_); }
  uint64_t cycles() const { return cycles_; }            // core clock cycles, idle ones included
  uint64_t busy_cycles() const { return busy_cycles_; }  // cycles of instructions executed
  // Idle skip: a branch-to-self with nothing to take jumps the clock to the
  // next event, as a WFI (or a WFE without an event) always does.
  bool idle_skip = true;
  // The exact shortcuts: translations kept across reset() while the flash
  // holds the image (any write to flash from the host drops them), the next
  // event kept until an access can change it, the skip of polling loops
  // proven to repeat (src/polling_loop.cpp), and I2S3 taking DMA1's samples
  // in batches between the stream's events (SpiI2s::bulk). Each leaves everything
  // observable as it is; off, the board translates afresh at every reset,
  // asks every model for its next event after every access and runs every
  // instruction. The idle skip is not one of them: it models the core that
  // waits, whose idle cycles are not busy ones, and has its own setting above.
  bool shortcuts = true;
  std::optional<uint32_t> idle_pc() const { return idle_pc_; }

  Rcc &rcc() { return *rcc_; }
  Nvic &nvic() { return *nvic_; }
  Scb &scb() { return *scb_; }
  FlashInterface &flash() { return *flash_; }
  Pwr &pwr() { return *pwr_; }
  Gpio &gpio(char port) { return *gpio_.at(static_cast<size_t>(port - 'A')); }
  I2c &i2c1() { return *i2c1_; }
  Cs43l22 &codec() { return *codec_; }
  SpiI2s &spi3() { return *spi3_; }
  Dma &dma1() { return *dma1_; }
  template <class T>
  T &model() {
    for (auto &m : models_)
      if (auto *t = dynamic_cast<T *>(m.model.get())) return *t;
    throw std::runtime_error("no such model");
  }

  // Host callbacks on exception entry (the frame stacked, before the
  // handler's first instruction) and on exception return (the frame unstacked).
  std::function<void(int exc)> on_exception_entry, on_exception_return;

  // Stack guard: a store below the start of the main stack `pulStack` made by
  // the stack growing into the data below it, and an exception frame stacked
  // there, stop the run as a fault (Stop::kFault) that names the store and
  // the start of the block that made it. Stores to that data while the stack
  // pointer stays inside the stack are ordinary ones to globals.
  void set_stack_guard(bool on);

  void set_bus_trace(bool on) { trace_on_ = on; }
  const std::vector<BusAccess> &bus_trace() const { return trace_; }
  void clear_bus_trace() { trace_.clear(); }

  // Unmodelled accesses, refusals and faults seen so far, in words, each
  // distinct one once; error_log() counts them.
  const std::vector<std::string> &errors() const { return errors_; }
  const std::vector<Error> &error_log() const { return error_log_; }
  // The distinct errors kept; a further distinct one is counted under one entry.
  static constexpr size_t kMaxDistinctErrors = 100;
  static constexpr const char *kMoreErrors = "further distinct errors, not kept one by one";
  // The first CPU fault (taken through the vector table or not), if any.
  const std::optional<std::string> &fault() const { return fault_; }

 private:
  struct Installed {
    std::unique_ptr<Model> model;
    wiring::ClockGate gate;
  };
  // What the RCC does to a peripheral's registers: without its clock they
  // ignore writes and read as 0; held in reset they ignore writes.
  struct Clocking {
    bool gated, held;
  };
  struct Hook {
    std::function<uint32_t(Board &)> stub;
    std::function<void(Board &)> watch;
  };
  struct Scheduled {
    Time at;
    std::function<void()> action;
  };

  template <class T>
  T *install(std::unique_ptr<T> m, wiring::ClockGate gate = {});
  // Refuses an image with bytes to load outside flash, or without a vector
  // table at the start of flash that a reset can run.
  void check_image() const;
  Installed *model_at(uint32_t addr);
  Clocking clocking(const Installed &inst) const;
  uint32_t bus_read(uint32_t addr, unsigned size, bool traced);
  void bus_write(uint32_t addr, unsigned size, uint32_t value, bool traced);
  uint8_t *host_ptr(uint32_t addr, size_t n);
  // The bus as the DMA controller masters it: memory in place, peripheral registers.
  BusPort master_port();

  Stop run(Time deadline, const std::function<bool()> *cond);
  void on_block(uint64_t address, uint32_t size);
  void on_interrupt(uint32_t intno);
  bool on_unmapped(int type, uint64_t address, int size);
  void on_clock_change();
  void advance_models();
  void recompute_next_event();
  void add_cycles(uint64_t n);
  void set_core_clock(uint64_t hz);
  bool skip_polling_loop(uint32_t head);
  bool skip_passes(uint32_t head, size_t blocks);
  void note_flash_write(uint32_t addr, size_t n);
  uint16_t block_info(uint32_t address, uint32_t size);
  // Faults a coprocessor instruction or a trapped divide by zero at the
  // start of the block, or has the block run up to one; true when the block does not run now.
  bool check_instructions(uint32_t address, uint32_t size);
  // The load or store in the block at block_pc_ that accesses `addr` with
  // the registers as they stand at its fault.
  std::optional<uint32_t> faulting_access(uint32_t addr);
  // `thumb` clear stacks EPSR.T clear: a fault of an instruction in ARM state.
  void enter_exception(int exc, uint32_t return_addr, bool thumb = true);
  void return_from_exception();
  // A synchronous fault at `return_addr` (the faulting instruction): taken
  // by its own handler where enabled and able to pre-empt, else escalated to
  // HardFault, else a lockup.
  void take_fault(const std::string &what, uint32_t cfsr_bits, uint32_t return_addr,
                  std::optional<uint32_t> bfar = std::nullopt, bool thumb = true);
  // An instruction the emulator cannot execute at `pc`: UNDEFINSTR, or INVSTATE in ARM state.
  void undefined_instruction(uint32_t pc);
  // The priority the core runs at: active exceptions, PRIMASK, FAULTMASK, BASEPRI.
  int execution_priority(bool with_primask = true) const;
  uint32_t special_reg(int uc_reg) const;
  void set_special_reg(int uc_reg, uint32_t v);
  // xPSR written from the host, and the core made to take the mode it names.
  void set_xpsr(uint32_t xpsr);
  // What the core meets and the board does not model: an error and Stop::kUnmodelled.
  void refuse(const std::string &what);
  void note_error(const std::string &text);
  // A WFI or a WFE that waits: the core sleeps until an exception can be taken.
  void sleep(uint32_t pc);
  // The run's condition holds or its deadline has come: the run stops.
  bool run_ends();
  // The clock jumps to the next event or the deadline, in whole cycles; false
  // (and the run stops) when nothing could ever wake the core.
  bool sleep_to_next_event();
  // Whether the instruction before `pc` is a WFI, and its address.
  bool after_wfi(uint32_t pc, uint32_t &wfi);
  // The WFE or YIELD before `pc`, which the emulator leaves to the board; false if none is there.
  bool after_hint(uint32_t pc);
  static bool is_sev(uint16_t first, uint16_t second);
  void request_stop(Stop s);
  void write_pc(uint32_t pc);
  static void guarded_access(uc_struct *uc, int type, uint64_t address, int size, int64_t value, void *user);
  void check_stack();
  void stack_overflow(const std::string &what);

  friend struct BoardHooks;

  std::unique_ptr<ElfImage> image_;
  uc_struct *uc_ = nullptr;
  std::vector<uint8_t> flash_mem_, ram_mem_, trap_mem_;

  std::vector<Installed> models_;
  std::vector<Installed *> page_map_;  // 1 KiB pages of the peripheral region
  Rcc *rcc_ = nullptr;
  Nvic *nvic_ = nullptr;
  Scb *scb_ = nullptr;
  FlashInterface *flash_ = nullptr;
  Pwr *pwr_ = nullptr;
  std::vector<Gpio *> gpio_;
  I2c *i2c1_ = nullptr;
  Cs43l22 *codec_ = nullptr;
  SpiI2s *spi3_ = nullptr;
  Dma *dma1_ = nullptr;

  // Time: now_ is the whole picoseconds of the cycles run at the current core
  // clock since its last change, ps_frac_ what is left over in 1/hz_ ps.
  Time now_ = 0;
  uint64_t ps_frac_ = 0;
  uint64_t ps_per_cycle_ = 0, ps_rem_per_cycle_ = 0;  // kPsPerSecond / hz_ and its remainder
  uint64_t cycles_ = 0, busy_cycles_ = 0;
  uint64_t hz_ = 16'000'000;
  bool flash_written_ = true;  // since the image was loaded: the translations are stale
  Time next_event_ = kNever;
  Time deadline_ = kNever;
  std::vector<Scheduled> scheduled_;

  std::vector<uint16_t> icount_;  // per flash half-word: block_info of the block starting there (0 unknown)
  // The starts of the blocks run last, for the polling-loop skip, and how
  // many arrivals at a loop head that could not be skipped wait for the next try.
  static constexpr size_t kRecentBlocks = 32;
  uint32_t recent_[kRecentBlocks] = {};
  uint64_t recent_count_ = 0;
  struct Backoff {
    uint32_t wait = 0, next = 8;
  };
  std::unordered_map<uint32_t, Backoff> loop_backoff_;
  uint32_t block_pc_ = 0;
  uint32_t block_size_ = 0;
  uint32_t until_ = 0;  // the run stops before this instruction (0: nowhere)
  std::optional<uint32_t> idle_pc_;
  std::vector<int> exception_stack_;
  std::map<uint32_t, Hook> hooks_;
  const std::function<bool()> *cond_ = nullptr;
  std::optional<Stop> stop_;
  bool call_active_ = false;
  bool pending_fault_ = false;
  bool mask_wait_ = false;       // an exception is pending that the masks hold off
  bool event_register_ = false;  // the event register that WFE waits on
  bool asleep_ = false;          // in WFI or WFE when the last run stopped

  bool trace_on_ = false;
  std::vector<BusAccess> trace_;
  std::vector<std::string> errors_;
  std::vector<Error> error_log_;
  std::map<std::string, size_t> error_index_;
  std::optional<std::string> fault_;

  struct GuardedStore {
    uint32_t addr, size, block;
  };
  uint32_t stack_start_ = 0;  // the guarded start of the stack; 0 without the guard
  size_t stack_hook_ = 0;
  std::optional<GuardedStore> guard_pending_;  // below the start, SP not yet seen below it
};

}  // namespace vboard
