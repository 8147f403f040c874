// The Cortex-M4 core's rules on the board, seen through small probes: the
// priority masks, the process stack, sleep and events, the faults and their
// status; what the core refuses; the image the board loads; its errors.
#include <fcntl.h>
#include <gelf.h>
#include <gtest/gtest.h>
#include <libelf.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>

#include "core_probe.h"
#include "firmware.h"
#include "registers.h"
#include "vboard/board.h"
#include "vboard/report.h"

using vboard::Board;
using vboard::Stop;

namespace {

const std::string kProbes = larkspur_test::image_path("tests/images/core_probe_image.elf");

namespace flash = larkspur_test::flash;
namespace nvic = larkspur_test::nvic;
namespace scb = larkspur_test::scb;

// This is the interrupt number, not the exception number: it selects bit 6 of ISER, while
// set_pending takes 16 + 6 = 22, because the first 16 exception numbers belong to the core itself.
constexpr int kExti0 = 6;
constexpr uint32_t kUsageFaultEnable = scb::USGFAULTENA, kBusFaultEnable = scb::BUSFAULTENA;
// All of these are CFSR bits except kForced, which is in HFSR and marks a fault that escalated to
// HardFault because its own handler could not take it.
constexpr uint32_t kPreciserr = scb::PRECISERR, kBfarValid = scb::BFARVALID, kUndefinstr = scb::UNDEFINSTR,
                   kInvstate = scb::INVSTATE, kNocp = scb::NOCP, kDivbyzero = scb::DIVBYZERO, kForced = scb::FORCED;
constexpr uint32_t kThumb = 1u << 24;  // EPSR.T
// CCR at reset (STKALIGN), and with DIV_0_TRP.
constexpr uint32_t kCcr = scb::STKALIGN, kCcrDivideTrap = scb::STKALIGN | scb::DIV_0_TRP;
// Exception numbers as the architecture counts them, so nothing is added to them; CoreFault
// compares them with the fault_exc word.
constexpr int kHardFault = 3, kBusFault = 5, kUsageFault = 6;

// GoogleTest builds a new fixture for each test, so each one gets its own board, and a pended
// interrupt, a changed CCR or a stopped run does not carry over to the next.
class CoreRules : public ::testing::Test {
 protected:
  // Running to main lets the image's startup code finish before a probe is called; if it does not
  // get there in 10 ms of virtual time, the assertion keeps the test body from running.
  void SetUp() override { ASSERT_EQ(board.run_to("main", 0.01), Stop::kCondition); }
  // A word of core_seen, at its offset in CoreSeen.
  uint32_t seen(size_t field) { return board.read32(board.sym("core_seen") + static_cast<uint32_t>(field)); }
  // EXTI0 enabled, and pended by the host `after` seconds from now.
  void interrupt_after(double after) {
    board.write32(nvic::ISER, 1u << kExti0);
    // The callback fires on the board's virtual time, during a later call or run, so it must be
    // scheduled before the probe that waits for it is started.
    board.schedule(board.now() + vboard::from_seconds(after), [this] { board.nvic().set_pending(16 + kExti0); });
  }
  Board board{kProbes};
};

// A row calls `probe` with `args` once `before` has run, and the return value must equal `result`.
// In the masking rows 0x100 means no entry while masked and one counted after; in 0x101 the low
// byte shows that PendSV got in despite the mask.
struct Rule {
  const char *name;
  std::string probe;
  std::vector<uint32_t> args;
  uint32_t result;
  // The default does nothing, so rows that need no preparation can leave the member out.
  std::function<void(Board &)> before = [](Board &) {};
};

// What the masks, the stacks and the events do to PendSV and EXTI0; the
// results count entries while masked (bits 7..0) and after (15..8).
const Rule kRules[] = {
    {"PrimaskHoldsOffPendSv", "probe_primask", {}, 0x100},
    {"FaultmaskHoldsOffPendSv", "probe_faultmask", {}, 0x100},
    {"BasepriAbovePendSvHoldsItOff", "probe_basepri", {0x40}, 0x100},
    {"BasepriEqualToPendSvHoldsItOff", "probe_basepri", {0x80}, 0x100},
    {"BasepriBelowPendSvLetsItIn", "probe_basepri", {0xC0}, 0x101},
    {"BasepriMaxRaisesTheMasking", "probe_basepri_max", {0x20}, 0x20},
    {"BasepriMaxDoesNotLowerIt", "probe_basepri_max", {0x80}, 0x40},
    {"BasepriMaxOfZeroChangesNothing", "probe_basepri_max", {0}, 0x40},
    {"ExceptionReturnClearsFaultmask", "probe_faultmask_after_return", {}, 0},
    {"ProcessStackKeepsThreadModeOnItAcrossPendSv", "probe_psp", {}, 0x0200'0000},
    {"SevSetsTheEventThatWfeConsumes", "probe_sev_wfe", {}, 7},
    {"WfiWithPrimaskWakesAndEntersAfterCpsie", "probe_wfi_masked", {}, 0x100},
    {"DivideByZeroWithoutTheTrapGivesZero", "probe_divide", {12, 0}, 7},
    {"DivideWithTheTrapDividesByNonZero",
     "probe_divide",
     {12, 4},
     10,
     [](Board &b) {
       // The trap must be on before the probe divides. The result tracks the quotient: 12 / 4 = 3
       // gives 10, where 12 / 0 = 0 in the row above gives 7.
       b.call("probe_store", {scb::CCR, kCcrDivideTrap});
     }},
};

class CoreRule : public CoreRules, public ::testing::WithParamInterface<Rule> {};

TEST_P(CoreRule, Holds) {
  const Rule &r = GetParam();
  // Only this probe needs an interrupt from outside. It has to be arranged here, because the host
  // gets control back only when the call ends.
  if (r.probe == "probe_wfi_masked") interrupt_after(0.25);
  r.before(board);
  EXPECT_EQ(board.call(r.probe, r.args), r.result);
  // A right result is not enough: the board must also have logged no error. The message is
  // evaluated only when the check fails, so front() is not reached on an empty list.
  EXPECT_TRUE(board.errors().empty()) << board.errors().front();
}

// The row's name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Probes, CoreRule, ::testing::ValuesIn(kRules),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CoreRules, ExceptionEntryStacksOnTheProcessStackAndReturnsToIt) {
  board.call("probe_psp");
  // Stacks grow downwards, so a 256-byte stack starts out at the address just past its end.
  const uint32_t top = board.sym("core_process_stack") + 256;
  // This EXC_RETURN value means a return to thread mode on the process stack, with a basic frame
  // that holds no floating-point registers.
  EXPECT_EQ(seen(offsetof(CoreSeen, pendsv_lr)), 0xFFFF'FFFDu);
  // A basic frame is eight words (r0 to r3, r12, lr, pc, xPSR), hence 32 bytes below the top.
  EXPECT_EQ(seen(offsetof(CoreSeen, pendsv_psp)), top - 32) << "the frame is on the process stack";
  // The handler's own stack pointer must lie outside the 256 bytes of the process stack, on either
  // side.
  EXPECT_TRUE(seen(offsetof(CoreSeen, pendsv_sp)) < top - 256 || seen(offsetof(CoreSeen, pendsv_sp)) >= top)
      << "the handler runs on the main stack";
}

// Stacking stores only into RAM: a frame that would land in flash stops the
// run, and the flash keeps the image.
TEST_F(CoreRules, AnExceptionFrameOutsideRamStopsTheRun) {
  // The frame would take the 32 bytes below this address: 0x08000100 - 0x20 = 0x080000E0, which is
  // the address the fault text must give.
  const uint32_t sp = flash::kMemory + 0x100;
  std::vector<uint8_t> before(32), after(32);
  board.read(sp - 32, before.data(), before.size());
  board.set_reg(vboard::Reg::SP, sp);
  // Pending comes before enabling, so the exception is ready to be taken as soon as the run
  // begins.
  board.nvic().set_pending(16 + kExti0);
  board.write32(nvic::ISER, 1u << kExti0);
  EXPECT_EQ(board.run_for(0.001), Stop::kFault);
  ASSERT_TRUE(board.fault().has_value());
  EXPECT_NE(board.fault()->find("stack frame outside RAM at 0x80000e0"), std::string::npos) << *board.fault();
  board.read(sp - 32, after.data(), after.size());
  EXPECT_EQ(after, before);
}

// A sleeping core spends its virtual time without executing instructions.
TEST_F(CoreRules, WfiAndWfeSleepUntilAnInterrupt) {
  for (const char *probe : {"probe_wfi", "probe_wfe"}) {
    SCOPED_TRACE(probe);
    // The interrupt is used up by each probe, so every pass schedules a new one, counted from the
    // current virtual time.
    interrupt_after(0.5);
    const double start = board.seconds();
    const uint64_t busy = board.busy_cycles();
    EXPECT_EQ(board.call(probe), 1u);
    EXPECT_GE(board.seconds() - start, 0.5);
    // Half a second of waiting in a loop would cost far more than 1000 cycles, so this bound tells
    // real sleep from spinning.
    EXPECT_LT(board.busy_cycles() - busy, 1000u);
  }
}

// A call from the host runs on a sleeping core, which sleeps on after it.
TEST_F(CoreRules, WfiWithNothingToWakeItSleepsToTheDeadline) {
  // With no wake-up source the probe cannot return, and the call gives up at its deadline with no
  // value.
  EXPECT_EQ(board.try_call("probe_wfi"), std::nullopt);
  const auto wfi = board.idle_pc();
  ASSERT_TRUE(wfi.has_value());
  // 0xBF30 is the Thumb encoding of WFI, so the idle address is that of the sleeping instruction
  // itself, not of the one after it.
  EXPECT_EQ(board.read16(*wfi), 0xBF30u);
  EXPECT_LT(board.busy_cycles(), 10'000u);
  EXPECT_EQ(board.call("probe_basepri_max", {0x20}), 0x20u);
  // The count is taken after the host's call, which spends cycles of its own; from here on not a
  // single one may be added.
  const uint64_t busy = board.busy_cycles();
  EXPECT_EQ(board.run_for(1.0), Stop::kDeadline);
  EXPECT_EQ(board.busy_cycles(), busy);
  // The host's call must put the core back on the same WFI, not merely leave it idle somewhere.
  EXPECT_EQ(board.idle_pc(), wfi);
  EXPECT_TRUE(board.errors().empty());
}

// The kFaults rows fill these members by position, so a reordering here must be repeated there.
// `fault_enables` and `ccr` are set up before the probe runs, and the members from `exc` on are
// compared with what the handler recorded.
struct Fault {
  const char *name;
  std::string probe;
  std::vector<uint32_t> args;
  uint32_t fault_enables;
  uint32_t ccr;   // CCR while the probe runs
  // This must match the length of the faulting instruction: 2 or 4 bytes in Thumb code. It is 0
  // where the stacked PC is already a place to go on from.
  uint32_t skip;  // bytes the handler steps over
  uint32_t result;
  int exc;  // the handler that took it
  uint32_t cfsr, hfsr;
  std::string pc;  // the stacked PC
  uint32_t pc_offset;
  // Branching to an even address clears EPSR.T, which is what raises INVSTATE, so those rows
  // expect false; the faults inside running Thumb code expect true.
  bool thumb;  // EPSR.T in the stacked xPSR
};

// Synchronous faults stack the faulting instruction and go to their own
// handler where it is enabled and can pre-empt, to HardFault (FORCED) where not.
const Fault kFaults[] = {
    {"EvenVectorToUsageFault",
     "probe_even_vector",
     {kUsageFaultEnable},
     0,
     kCcr,
     0,
     1,
     kUsageFault,
     kInvstate,
     0,
     "PendSV_Handler",
     0,
     false},
    {"EvenVectorEscalated",
     "probe_even_vector",
     {0},
     0,
     kCcr,
     0,
     1,
     kHardFault,
     kInvstate,
     kForced,
     "PendSV_Handler",
     0,
     false},
    {"BlxToAnEvenTarget",
     "probe_blx_even",
     {},
     0,
     kCcr,
     0,
     0x55,
     kHardFault,
     kInvstate,
     kForced,
     "core_thumb_target",
     0,
     false},
    {"UndefinedInstructionToUsageFault",
     "probe_undefined",
     {},
     kUsageFaultEnable,
     kCcr,
     2,
     3,
     kUsageFault,
     kUndefinstr,
     0,
     "probe_undefined",
     2,
     true},
    {"FpuInstructionWithCpacrClear",
     "probe_fpu_instruction",
     {},
     0,
     kCcr,
     4,
     3,
     kHardFault,
     kNocp,
     kForced,
     "probe_fpu_instruction",
     2,
     true},
    {"DataFaultToBusFault",
     "probe_data_fault",
     {},
     kBusFaultEnable,
     kCcr,
     2,
     3,
     kBusFault,
     kPreciserr | kBfarValid,
     0,
     "probe_data_fault",
     6,
     true},
    {"DivideByZeroTrapped",
     "probe_divide",
     {12, 0},
     kUsageFaultEnable,
     kCcrDivideTrap,
     4,
     19,
     kUsageFault,
     kDivbyzero,
     0,
     "probe_divide",
     2,
     true},
};

class CoreFault : public CoreRules, public ::testing::WithParamInterface<Fault> {};

TEST_P(CoreFault, IsTakenAtTheFaultingInstruction) {
  const Fault &f = GetParam();
  // The handler's skip, the fault enables and CCR all have to be in place before the probe is
  // called, since the fault strikes during that call.
  board.write32(board.sym("core_fault_skip"), f.skip);
  board.call("probe_set_fault_enables", {f.fault_enables});
  board.call("probe_store", {scb::CCR, f.ccr});
  // A match also shows that the handler returned and the probe ran on. In the trapped divide the
  // quotient register is not written, so the result is not the 7 that an untrapped 12 / 0 gives.
  EXPECT_EQ(board.call(f.probe, f.args), f.result);
  EXPECT_EQ(seen(offsetof(CoreSeen, fault_exc)), static_cast<uint32_t>(f.exc));
  EXPECT_EQ(seen(offsetof(CoreSeen, cfsr)), f.cfsr);
  EXPECT_EQ(seen(offsetof(CoreSeen, hfsr)), f.hfsr);
  // For example, probe_undefined faults 2 bytes into the function. The stacked PC is even, so the
  // symbol's address has to come without the Thumb bit.
  EXPECT_EQ(seen(offsetof(CoreSeen, fault_pc)), board.sym(f.pc) + f.pc_offset);
  // Only the T bit is compared; the flags and other fields of xPSR are left open.
  EXPECT_EQ((seen(offsetof(CoreSeen, fault_xpsr)) & kThumb) != 0, f.thumb);
}

INSTANTIATE_TEST_SUITE_P(Probes, CoreFault, ::testing::ValuesIn(kFaults),
                         [](const auto &info) { return std::string(info.param.name); });

// `error` is the beginning of the expected message. The texts end in "+0x" because the offset
// within the probe depends on how it was compiled.
struct Refusal {
  const char *name;
  std::string probe;
  std::vector<uint32_t> args;
  std::string error;
};

// What the board does not model stops the run with an error that names the
// register, its value and the mode.
const Refusal kRefusals[] = {
    {"FpuEnabledInCpacr",
     "probe_store",
     {scb::CPACR, scb::CP10_CP11_FULL},
     "SCB: CPACR 0x00f00000: the floating-point unit (CP10, CP11) is not modelled at probe_store+0x"},
    {"UnalignedTrap",
     "probe_store",
     {scb::CCR, scb::STKALIGN | scb::UNALIGN_TRP},
     "SCB: CCR 0x00000208: the unaligned access trap (CCR.UNALIGN_TRP) is not modelled at probe_store+0x"},
    {"DeepSleep",
     "probe_store",
     {scb::SCR, scb::SLEEPDEEP},
     "SCB: SCR 0x00000004: deep sleep (SCR.SLEEPDEEP) is not modelled at probe_store+0x"},
    {"UnprivilegedThreadMode",
     "probe_unprivileged",
     {},
     "CONTROL 0x1: unprivileged thread mode (CONTROL.nPRIV) is not modelled at probe_unprivileged+0x"},
};

class CoreRefusal : public CoreRules, public ::testing::WithParamInterface<Refusal> {};

TEST_P(CoreRefusal, StopsTheRunAndSaysWhat) {
  const Refusal &r = GetParam();
  EXPECT_EQ(board.try_call(r.probe, r.args), std::nullopt);
  // Exactly one error is required, and the assertion also guards the [0] below.
  ASSERT_EQ(board.errors().size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(board.errors()[0].rfind(r.error, 0), 0u) << board.errors()[0];
}

INSTANTIATE_TEST_SUITE_P(Probes, CoreRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

// A fault handler that returns to the faulting load faults again and again:
// one error, counted.
TEST_F(CoreRules, IdenticalErrorsAreCountedOnce) {
  // A skip of 0 makes the handler return to the same load, which faults again until the 10 ms
  // given to the call run out.
  board.write32(board.sym("core_fault_skip"), 0);
  const vboard::Time start = board.now();
  EXPECT_EQ(board.try_call("probe_data_fault", {}, 0.01), std::nullopt);
  ASSERT_EQ(board.error_log().size(), 1u);
  const vboard::Error &e = board.error_log()[0];
  EXPECT_EQ(e.text, "read of unmapped 0x60000000 (4 bytes) at probe_data_fault+0x6");
  EXPECT_GT(e.count, 1000u);
  EXPECT_GE(e.first, start);
  // The entry keeps the time of the first occurrence: were it updated at each repeat, it would lie
  // near the end of the 10 ms, not within 10 µs of the start.
  EXPECT_LT(e.first - start, vboard::from_seconds(1e-5));
  const nlohmann::json j = vboard::report_json(board);
  ASSERT_EQ(j["errors"].size(), 1u);
  EXPECT_EQ(j["errors"][0]["count"], e.count);
  EXPECT_DOUBLE_EQ(j["errors"][0]["first_s"].get<double>(), vboard::to_seconds(e.first));
}

// Several handler names share one address in the boot image, so a lookup by address has more than
// one candidate, and Default_Handler must win.
TEST(CoreNames, AFaultInAnAliasedHandlerIsNamedByTheDefaultHandler) {
  Board board{larkspur_test::image_path("tests/images/boot_image.elf")};
  ASSERT_EQ(board.run_to("main", 0.01), Stop::kCondition);
  // The result is not used, as the call is meant to end by timeout inside the handler; the offset
  // of 0 shows that the core stays on its first instruction.
  board.try_call("boot_undefined", {}, 0.001);
  EXPECT_EQ(board.where(), "Default_Handler+0x0");
}

// ---- the image -------------------------------------------------------------

// A copy of the boot image (it has initialised data), changed by `edit`
// through libelf (layout kept), then its bytes by `patch`.
std::string changed_image(const std::string &name, const std::function<void(Elf *)> &edit,
                          const std::function<void(std::fstream &, Elf *)> &patch = nullptr) {
  // The name decides the file, so two cases with the same name would write over each other's
  // image.
  const std::string path = ::testing::TempDir() + "core_" + name + ".elf";
  std::filesystem::copy_file(larkspur_test::image_path("tests/images/boot_image.elf"), path,
                             std::filesystem::copy_options::overwrite_existing);
  // libelf requires this call before its other functions are used.
  elf_version(EV_CURRENT);
  const int fd = open(path.c_str(), O_RDWR);
  Elf *elf = elf_begin(fd, ELF_C_RDWR, nullptr);
  // Without this flag elf_update would work out the file offsets anew and could move the segments.
  elf_flagelf(elf, ELF_C_SET, ELF_F_LAYOUT);
  edit(elf);
  // The headers are written before `patch` runs, so that the patched bytes are the last change to
  // the file.
  elf_update(elf, ELF_C_WRITE);
  if (patch) {
    // Opening for both reading and writing keeps the contents; the inner scope flushes and closes
    // the stream before the path is handed back.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    patch(f, elf);
  }
  elf_end(elf);
  close(fd);
  return path;
}

// `change` gets a copy of each PT_LOAD header and returns true to have it stored; with false its
// edits are dropped.
void each_load_segment(Elf *elf, const std::function<bool(GElf_Phdr &)> &change) {
  size_t n = 0;
  elf_getphdrnum(elf, &n);
  for (size_t i = 0; i < n; ++i) {
    GElf_Phdr ph;
    gelf_getphdr(elf, static_cast<int>(i), &ph);
    if (ph.p_type == PT_LOAD && change(ph)) gelf_update_phdr(elf, static_cast<int>(i), &ph);
  }
  // elf_update writes program headers back only if they are marked dirty. When vector_word comes
  // through here, elf_update has already run, so the mark changes nothing in the file.
  elf_flagphdr(elf, ELF_C_SET, ELF_F_DIRTY);
}

// Word `index` of the vector table in the file.
std::function<void(std::fstream &, Elf *)> vector_word(int index, std::function<uint32_t(uint32_t)> change) {
  // The captures are by value because the returned function runs after vector_word's parameters
  // are gone.
  return [=](std::fstream &f, Elf *elf) {
    each_load_segment(elf, [&](GElf_Phdr &ph) {
      // The segment loaded at the start of flash holds the table: word 0 is the initial SP and
      // word 1, four bytes on, the reset vector.
      if (ph.p_paddr != flash::kMemory) return false;
      uint32_t w;
      f.seekg(static_cast<std::streamoff>(ph.p_offset + 4u * index));
      f.read(reinterpret_cast<char *>(&w), 4);
      w = change(w);
      // The read moved the position on by four bytes, and a file stream needs a seek between
      // reading and writing.
      f.seekp(static_cast<std::streamoff>(ph.p_offset + 4u * index));
      f.write(reinterpret_cast<const char *>(&w), 4);
      return false;
    });
  };
}

void no_change(Elf *) {}

// `make` is a function so that the file is built when its test runs, not when the table is
// initialised.
struct BadImage {
  const char *name;
  std::function<std::string()> make;
  std::string error;
};

const BadImage kBadImages[] = {
    {"Relocatable",
     [] {
       return changed_image("relocatable", [](Elf *elf) {
         GElf_Ehdr eh;
         gelf_getehdr(elf, &eh);
         eh.e_type = ET_REL;
         gelf_update_ehdr(elf, &eh);
       });
     },
     "is not an executable (ELF type 1)"},
    {"TruncatedBelowItsProgramHeaders",
     [] {
       const std::string path = changed_image("truncated", no_change);
       // 60 bytes keep the 52-byte ELF32 header whole but leave only 8 more, less than a single
       // 32-byte program header.
       std::filesystem::resize_file(path, 60);
       return path;
     },
     "no program headers within the file"},
    {"DataLoadedIntoRam",
     [] {
       return changed_image("data_in_ram", [](Elf *elf) {
         each_load_segment(elf, [](GElf_Phdr &ph) {
           // Initialised data runs in RAM but is loaded from flash, so its two addresses differ.
           // Segments with no bytes in the file are passed over, as they have nothing to load.
           if (ph.p_vaddr == ph.p_paddr || ph.p_filesz == 0) return false;
           ph.p_paddr = ph.p_vaddr;
           return true;
         });
       });
     },
     "loadable bytes at 0x20000000"},
    {"NoVectorTable",
     [] {
       return changed_image("no_table", [](Elf *elf) {
         each_load_segment(elf, [](GElf_Phdr &ph) {
           if (ph.p_paddr != flash::kMemory) return false;
           // The segment moves up by 256 KB to 0x08040000, which leaves no bytes where the vector
           // table is expected.
           ph.p_paddr = ph.p_vaddr = flash::kMemory + 0x4'0000;
           return true;
         });
       });
     },
     "no vector table at 0x8000000"},
    {"InitialSpNotAWordAddress",
     [] { return changed_image("sp_odd", no_change, vector_word(0, [](uint32_t) { return 0x2000'1002u; })); },
     "initial SP 0x20001002 is not a word-aligned stack top in RAM"},
    {"InitialSpOutsideRam",
     [] { return changed_image("sp_out", no_change, vector_word(0, [](uint32_t) { return 0x1000'0000u; })); },
     "initial SP 0x10000000 is not a word-aligned stack top in RAM"},
    {"ResetVectorWithoutTheThumbBit",
     [] { return changed_image("reset_even", no_change, vector_word(1, [](uint32_t w) { return w & ~1u; })); },
     "without the Thumb bit"},
    {"ResetVectorInRam",
     [] { return changed_image("reset_ram", no_change, vector_word(1, [](uint32_t) { return 0x2000'0001u; })); },
     "reset vector 0x20000001 is not in flash"},
};

class BadImageTest : public ::testing::TestWithParam<BadImage> {};

TEST_P(BadImageTest, IsRefusedWithTheProblem) {
  const std::string path = GetParam().make();
  try {
    Board board{path};
    // Reaching this line means that the constructor accepted the image; ADD_FAILURE records that
    // without throwing, so the handler below is not involved.
    ADD_FAILURE() << "loaded";
  } catch (const std::runtime_error &e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().error), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Images, BadImageTest, ::testing::ValuesIn(kBadImages),
                         [](const auto &info) { return std::string(info.param.name); });

// This is the boundary case for the stack guard: no RAM lies below a stack that begins at
// kRamBase, and turning the guard on must still work.
TEST(CoreImage, AStackAtTheVeryStartOfRamIsAccepted) {
  const std::string path = changed_image("stack_at_ram_start", [](Elf *elf) {
    Elf_Scn *scn = nullptr;
    while ((scn = elf_nextscn(elf, scn)) != nullptr) {
      GElf_Shdr sh;
      gelf_getshdr(scn, &sh);
      if (sh.sh_type != SHT_SYMTAB) continue;
      Elf_Data *data = elf_getdata(scn, nullptr);
      for (size_t i = 0; i < sh.sh_size / sh.sh_entsize; ++i) {
        GElf_Sym sym;
        gelf_getsym(data, static_cast<int>(i), &sym);
        // Symbol names are offsets into the string table that the section's sh_link points to.
        if (std::string(elf_strptr(elf, sh.sh_link, sym.st_name)) != "pulStack") continue;
        sym.st_value = Board::kRamBase;
        gelf_update_sym(data, static_cast<int>(i), &sym);
      }
      // gelf_update_sym changes only the copy in memory; the dirty mark makes elf_update write it
      // out.
      elf_flagdata(data, ELF_C_SET, ELF_F_DIRTY);
    }
  });
  Board board{path};
  // This confirms that the edit reached the file; otherwise the checks below would pass on an
  // unchanged image.
  ASSERT_EQ(board.sym("pulStack"), Board::kRamBase);
  EXPECT_NO_THROW(board.set_stack_guard(true));
  EXPECT_EQ(board.run_to("main", 0.01), Stop::kCondition);
}

}  // namespace
