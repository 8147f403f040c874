// Start-up: the vector table, the reset handler's data preparation, the
// default handler.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "firmware.h"
#include "hex.h"
#include "registers.h"
#include "vboard/board.h"

using vboard::Board;
using vboard::Stop;

namespace {

namespace flash = larkspur_test::flash;
namespace nvic = larkspur_test::nvic;
namespace scb = larkspur_test::scb;

constexpr uint32_t kWords = 98;

class Startup : public ::testing::Test {
 protected:
  Board board{larkspur_test::image_path("tests/images/boot_image.elf")};
  uint32_t vector(uint32_t word) { return board.read32(flash::kMemory + 4 * word); }
  uint32_t default_handler() { return board.sym("Default_Handler") | 1u; }
};

TEST_F(Startup, VectorTableStandsAtTheStartOfFlash) {
  EXPECT_EQ(board.sym("g_pfnVectors"), flash::kMemory);
  EXPECT_EQ(board.image().symbol("g_pfnVectors").size, kWords * 4);
  EXPECT_EQ(board.image().entry(), flash::kMemory);
}

TEST_F(Startup, StackWordIsTheEndOfTheStackArray) {
  const auto stack = board.image().symbol("pulStack");
  EXPECT_EQ(stack.size, 2048u);
  EXPECT_EQ(vector(0), stack.addr + stack.size);
  EXPECT_EQ(vector(0) % 8, 0u);
  EXPECT_EQ(board.sym("_end"), vector(0));
  EXPECT_EQ(board.sym("_eram"), 0x2002'0000u);
}

TEST_F(Startup, ReservedWordsAreZeroAndUnboundSlotsLeadToTheDefaultHandler) {
  EXPECT_EQ(vector(1), board.sym("Default_Reset_Handler") | 1u);
  for (uint32_t w : {7u, 8u, 9u, 10u, 13u}) EXPECT_EQ(vector(w), 0u) << "word " << w;
  // The test image binds IRQ 6, 7 and 8 (words 22 to 24); every other slot is the default.
  const std::set<uint32_t> bound = {0, 1, 7, 8, 9, 10, 13, 22, 23, 24};
  for (uint32_t w = 2; w < kWords; ++w) {
    if (bound.count(w)) continue;
    EXPECT_EQ(vector(w), default_handler()) << "word " << w;
  }
  EXPECT_EQ(vector(22), board.sym("EXTI0_IRQHandler") | 1u);
  EXPECT_EQ(vector(24), board.sym("EXTI2_IRQHandler") | 1u);
}

TEST_F(Startup, MainFindsItsDataInitialisedAndTheStackUntouched) {
  board.fill_ram(0xA5);
  board.reset();
  const auto reset = board.image().symbol("Default_Reset_Handler");
  // Everything before main runs inside the reset handler: no library routine.
  std::set<uint32_t> outside;
  const uint32_t main_addr = board.sym("main");
  auto done = [&] {
    const uint32_t pc = board.pc();
    if (pc == main_addr) return true;
    if (pc < reset.addr || pc >= reset.addr + reset.size) outside.insert(pc);
    return false;
  };
  ASSERT_EQ(board.run_until(done, 0.01), Stop::kCondition);
  EXPECT_TRUE(outside.empty()) << "the reset handler ran code at " << larkspur_test::hex(*outside.begin());
  EXPECT_FALSE(board.image().find("memcpy")) << "a library copy was linked in";
  EXPECT_FALSE(board.image().find("memset")) << "a library fill was linked in";

  EXPECT_EQ(board.read32(board.sym("boot_data_word")), 0x1234'5678u);
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(board.read8(board.sym("boot_data_bytes") + i), i + 1);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(board.read32(board.sym("boot_bss_words") + 4 * i), 0u);
  EXPECT_EQ(board.read8(board.sym("boot_bss_byte")), 0u);
  // The stack is neither copied nor cleared.
  const auto stack = board.image().symbol("pulStack");
  for (uint32_t a = stack.addr; a < stack.addr + stack.size - 64; a += 4) ASSERT_EQ(board.read32(a), 0xA5A5A5A5u);
  // Data and bss are word-aligned, back to back below the stack.
  for (const char *s : {"_sdata", "_edata", "_sbss", "_ebss"}) EXPECT_EQ(board.sym(s) % 4, 0u) << s;
  EXPECT_EQ(board.sym("_sidata"), board.sym("_etext"));
  EXPECT_LE(board.sym("_ebss"), stack.addr);
}

// The application image: the codec driver binds IRQ 47 and IRQ 51, every
// other handler word leads to the default handler, and main finds the
// driver's stream counts and the sound's descriptor initialised.
TEST(StartupOfTheImage, BindsTheDriversHandlersAndInitialisesItsData) {
  Board board{larkspur_test::image_path("firmware/larkspur.elf")};
  auto vector = [&](uint32_t word) { return board.read32(flash::kMemory + 4 * word); };
  const uint32_t fallback = board.sym("Default_Handler") | 1u;
  EXPECT_EQ(vector(16 + 47), board.sym("DMA1_Stream7_IRQHandler") | 1u);
  EXPECT_EQ(vector(16 + 51), board.sym("SPI3_IRQHandler") | 1u);
  int defaults = 0;
  for (uint32_t w = 2; w < kWords; ++w) defaults += vector(w) == fallback;
  EXPECT_EQ(defaults, 89);

  board.fill_ram(0x5A);
  board.reset();
  ASSERT_EQ(board.run_to("main", 0.01), Stop::kCondition);
  EXPECT_EQ(board.read32(board.sym("AudioTotalSize")), 0xFFFFu);
  EXPECT_EQ(board.read32(board.sym("AudioRemSize")), 0xFFFFu);
  EXPECT_EQ(board.read32(board.sym("CurrentPos")), 0u);
  EXPECT_EQ(board.read32(board.sym("m32k16b_wav")), board.sym("m32k16b_wav_Table"));
  EXPECT_EQ(board.read32(board.sym("m32k16b_wav") + 4), 902'836u);
  EXPECT_EQ(board.read8(board.sym("cs43l22_status")), 0u);
}

// Every image loads as two segments: the flash contents from the vector
// table on, and the RAM whose stored bytes, behind the code in flash, are the
// initialised data only; the zeroed data and the stack come with no bytes.
TEST(StartupLayout, EveryImageHasTwoLoadableSegments) {
  std::vector<std::string> images = {larkspur_test::image_path("firmware/larkspur.elf")};
  for (const auto &e : std::filesystem::directory_iterator(larkspur_test::image_path("tests/images")))
    if (e.path().extension() == ".elf") images.push_back(e.path().string());
  ASSERT_GT(images.size(), 2u);
  for (const auto &path : images) {
    SCOPED_TRACE(path);
    const vboard::ElfImage image(path);
    const auto sym = [&](const char *name) { return image.symbol(name).addr; };
    const auto &segments = image.segments();
    ASSERT_EQ(segments.size(), 2u);
    const vboard::Segment &flash = segments[0], &ram = segments[1];
    EXPECT_EQ(flash.vaddr, larkspur_test::flash::kMemory);
    EXPECT_EQ(flash.paddr, larkspur_test::flash::kMemory);
    EXPECT_EQ(flash.bytes.size(), flash.memsz);
    EXPECT_EQ(flash.vaddr + flash.memsz, sym("_sidata"));
    EXPECT_EQ(ram.vaddr, sym("_sdata"));
    EXPECT_EQ(ram.bytes.size(), sym("_edata") - sym("_sdata"));
    if (!ram.bytes.empty()) {
      EXPECT_EQ(ram.paddr, sym("_sidata"));
    }
    // The linker may pad the segment's end to an alignment: at most to 8.
    EXPECT_GE(ram.vaddr + ram.memsz, sym("_end"));
    EXPECT_LT(ram.vaddr + ram.memsz, sym("_end") + 8);
  }
}

// Ways into the default handler; each must end there and stay.
struct Unhandled {
  const char *name;
  std::function<void(Board &)> provoke;
};
void PrintTo(const Unhandled &u, std::ostream *os) { *os << u.name; }

class UnhandledException : public Startup, public ::testing::WithParamInterface<Unhandled> {};

TEST_P(UnhandledException, EndsInTheDefaultHandlerAndStaysThere) {
  ASSERT_EQ(board.run_to("main", 0.01), Stop::kCondition);
  GetParam().provoke(board);
  board.run_for(0.01);
  EXPECT_EQ(board.pc(), board.sym("Default_Handler"));
  board.run_for(0.5);
  EXPECT_EQ(board.pc(), board.sym("Default_Handler"));
  EXPECT_TRUE(board.idle_pc().has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Startup, UnhandledException,
    ::testing::Values(Unhandled{"PendedSysTick", [](Board &b) { b.write32(scb::ICSR, scb::PENDSTSET); }},
                      Unhandled{"PendedPendSV", [](Board &b) { b.write32(scb::ICSR, scb::PENDSVSET); }},
                      Unhandled{"Nmi", [](Board &b) { b.write32(scb::ICSR, scb::NMIPENDSET); }},
                      Unhandled{"PendedIrq40",
                                [](Board &b) {
                                  b.write32(nvic::ISER + 4, 1u << 8);  // IRQ 40
                                  b.write32(nvic::ISPR + 4, 1u << 8);
                                }},
                      Unhandled{"UnmappedRead", [](Board &b) { b.try_call("boot_read_unmapped", {}, 0.001); }},
                      Unhandled{"UndefinedInstruction", [](Board &b) { b.try_call("boot_undefined", {}, 0.001); }}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
