// DMA1 stream 7 as the library calls program it and the hardware runs it:
// set-up and reset, flags and their clearing, the count running down to the
// end, what software disabling does, transfer errors; and NVIC_Init.
#include <gtest/gtest.h>

#include <array>

#include "registers.h"
#include "stream_board.h"

using larkspur_test::StreamBoard;
using vboard::Board;
using vboard::Dma;

namespace {

namespace dma1 = larkspur_test::dma1;
namespace nvic = larkspur_test::nvic;
namespace scb = larkspur_test::scb;
namespace spi3 = larkspur_test::spi3;

// The library's arguments. Stream 7's flags for DMA_GetFlagStatus and
// DMA_ClearFlag: bit 29 names HISR, the rest is the flag's bit in it.
constexpr uint32_t kFlagTc7 = 0x2800'0000, kFlagHt7 = 0x2400'0000, kFlagTe7 = 0x2200'0000, kFlagDme7 = 0x2100'0000,
                   kFlagFe7 = 0x2040'0000;
// DMA_ITConfig's interrupts: CR's enable bits, and FCR's FEIE.
constexpr uint32_t kItTc = 0x10, kItHt = 0x08, kItTe = 0x04, kItDme = 0x02, kItFe = 0x80;

// CR's and FCR's interrupt enables, all set.
constexpr uint32_t kCrInterrupts = dma1::TCIE | dma1::HTIE | dma1::TEIE | dma1::DMEIE, kFcrInterrupts = dma1::FEIE;

// The fields of a DMA_InitTypeDef in their order, in the library's values.
using DmaRecord = std::array<uint32_t, 15>;
// Every field the record covers set, to bits that differ from the reset value:
// channel 5, memory to peripheral, 77 items, both addresses advancing,
// half-words, circular, very high priority, the FIFO on at full, bursts of four.
constexpr DmaRecord kEveryField = {0x0A00'0000, spi3::kBase + spi3::DR,
                                   0x2000'0100, 0x40,
                                   77,          0x200,
                                   0x400,       0x800,
                                   0x2000,      0x100,
                                   0x3'0000,    0x4,
                                   0x3,         0x80'0000,
                                   0x20'0000};
constexpr uint32_t kEveryFieldCr = dma1::CHSEL(5) | dma1::MBURST(1) | dma1::PBURST(1) | dma1::PL(3) | dma1::MSIZE_16 |
                                   dma1::PSIZE_16 | dma1::MINC | dma1::PINC | dma1::CIRC | dma1::DIR_M2P;
constexpr uint32_t kEveryFieldFcr = dma1::FS(4) | dma1::DMDIS | dma1::FTH(3);
// Channel 0, memory to peripheral, half-words, the memory address advancing,
// high priority: the stream's own set-up.
constexpr DmaRecord kAudio = {
    0, spi3::kBase + spi3::DR, 0x2000'0200, 0x40, 12, 0, 0x400, 0x800, 0x2000, 0, 0x2'0000, 0, 0, 0, 0};
constexpr uint32_t kAudioCr = dma1::DIR_M2P | dma1::MINC | dma1::PSIZE_16 | dma1::MSIZE_16 | dma1::PL(2);
constexpr uint32_t kAudioFcr = dma1::FS(4);

class Dma1 : public StreamBoard {
 protected:
  void SetUp() override {
    StreamBoard::SetUp();
    hardware_up(48000);
    mask_irq47();
  }
  void init(const DmaRecord &r) {
    const uint32_t rec = board.sym("stream_record");
    for (size_t i = 0; i < r.size(); ++i) board.write32(rec + 4 * static_cast<uint32_t>(i), r[i]);
    board.call("DMA_Init", {dma1::kStream7, rec});
  }
  void cmd(bool on) { board.call("DMA_Cmd", {dma1::kStream7, on ? 1u : 0u}); }
  void it(uint32_t bits, bool on) { board.call("DMA_ITConfig", {dma1::kStream7, bits, on ? 1u : 0u}); }
  uint32_t flag(uint32_t f) { return board.call("DMA_GetFlagStatus", {dma1::kStream7, f}); }
  void clear(uint32_t f) { board.call("DMA_ClearFlag", {dma1::kStream7, f}); }
  // Keeps SPI3 from requesting, so that an enabled stream moves nothing.
  void no_requests() { board.call("SPI_I2S_DMACmd", {spi3::kBase, 2, 0}); }
};

TEST_F(Dma1, InitProgramsTheRecordAndKeepsEnableAndInterruptEnables) {
  it(kItTc | kItHt | kItTe | kItDme | kItFe, true);
  init(kEveryField);
  EXPECT_EQ(stream7(dma1::SxCR), kEveryFieldCr | kCrInterrupts);
  EXPECT_EQ(stream7(dma1::SxFCR), kEveryFieldFcr | kFcrInterrupts);
  EXPECT_EQ(stream7(dma1::SxNDTR), 77u);
  EXPECT_EQ(stream7(dma1::SxPAR), spi3::kBase + spi3::DR);
  EXPECT_EQ(stream7(dma1::SxM0AR), 0x2000'0100u);

  // A second set-up replaces the fields rather than adding to them.
  init(kAudio);
  EXPECT_EQ(stream7(dma1::SxCR), kAudioCr | kCrInterrupts);
  EXPECT_EQ(stream7(dma1::SxFCR), kAudioFcr | kFcrInterrupts);

  // On an enabled stream the set-up leaves EN set; the hardware keeps the
  // configuration, count and addresses of a running stream.
  no_requests();
  cmd(true);
  init(kEveryField);
  EXPECT_EQ(board.call("DMA_GetCmdStatus", {dma1::kStream7}), 1u);
  EXPECT_EQ(stream7(dma1::SxCR), kAudioCr | kCrInterrupts | dma1::EN);
  EXPECT_EQ(stream7(dma1::SxNDTR), 12u);
  EXPECT_EQ(stream7(dma1::SxM0AR), 0x2000'0200u);
}

TEST_F(Dma1, DeInitDisablesClearsAndResetsOnlyItsOwnFlags) {
  it(kItTc | kItHt | kItTe | kItDme | kItFe, true);
  init(kAudio);
  board.write32(dma1::kStream7 + dma1::SxM1AR, 0x2000'0400);
  no_requests();
  cmd(true);
  board.dma1().raise_flags(7, Dma::kAllFlags);
  board.dma1().raise_flags(6, Dma::TCIF | Dma::DMEIF);
  board.dma1().raise_flags(3, Dma::TCIF);
  ASSERT_TRUE(board.dma1().irq_line(7));
  board.call("DMA_DeInit", {dma1::kStream7});
  const std::pair<uint32_t, uint32_t> kReset[] = {{dma1::SxCR, 0},   {dma1::SxNDTR, 0},
                                                  {dma1::SxPAR, 0},  {dma1::SxM0AR, 0},
                                                  {dma1::SxM1AR, 0}, {dma1::SxFCR, dma1::kSxFcrReset}};
  for (const auto &[reg, value] : kReset) EXPECT_EQ(stream7(reg), value) << "register at " << reg;
  EXPECT_EQ(hisr7(), 0u);
  EXPECT_EQ(board.dma1().flags(6), Dma::TCIF | Dma::DMEIF);
  EXPECT_EQ(board.dma1().flags(3), Dma::TCIF);
  EXPECT_FALSE(board.dma1().irq_line(7));
}

TEST_F(Dma1, FlagStatusReadsStream7InHisrAndClearFlagWritesHifcr) {
  const std::pair<uint32_t, uint32_t> kFlags[] = {{kFlagTc7, Dma::TCIF},
                                                  {kFlagHt7, Dma::HTIF},
                                                  {kFlagTe7, Dma::TEIF},
                                                  {kFlagDme7, Dma::DMEIF},
                                                  {kFlagFe7, Dma::FEIF}};
  for (const auto &[raised, bit] : kFlags) {
    SCOPED_TRACE(raised);
    board.dma1().raise_flags(7, bit);
    for (const auto &[tested, unused] : kFlags) EXPECT_EQ(flag(tested), tested == raised ? 1u : 0u) << tested;
    clear(raised);
    EXPECT_EQ(hisr7(), 0u);
  }
  // Stream 3's transfer-complete flag sits at the same bit of LISR.
  board.dma1().raise_flags(3, Dma::TCIF);
  EXPECT_EQ(board.read32(dma1::kBase + dma1::LISR), dma1::TCIF7);
  EXPECT_EQ(flag(kFlagTc7), 0u);

  // The stop's clear: everything of stream 7 but the direct-mode error, nothing of stream 6.
  board.dma1().raise_flags(7, Dma::kAllFlags);
  board.dma1().raise_flags(6, Dma::TCIF);
  clear(kFlagTc7 | kFlagHt7 | kFlagTe7 | kFlagFe7);
  EXPECT_EQ(hisr7(), dma1::DMEIF7);
  EXPECT_EQ(board.dma1().flags(6), Dma::TCIF);
  EXPECT_EQ(board.dma1().flags(3), Dma::TCIF);
}

TEST_F(Dma1, CountRunsDownToTheEndWhereEnableClearsAndIrq47Rises) {
  it(kItHt, true);
  const uint32_t buf = ram_buf(500, 0);
  play(buf, 500);
  auto sent = [&] { return static_cast<uint32_t>(slots().size()); };
  // One half-word went to the transmit buffer at the enable, one more at each slot.
  EXPECT_EQ(stream7(dma1::SxNDTR), 500 - 1 - sent());
  board.run_for(0.002);
  EXPECT_EQ(stream7(dma1::SxNDTR), 500 - 1 - sent());
  EXPECT_EQ(hisr7(), 0u);
  EXPECT_FALSE(board.nvic().pending(16 + dma1::kStream7Irq));
  board.run_for(0.003);  // past the half
  EXPECT_EQ(stream7(dma1::SxNDTR), 500 - 1 - sent());
  EXPECT_EQ(hisr7(), dma1::HTIF7);
  EXPECT_TRUE(board.nvic().pending(16 + dma1::kStream7Irq));
  EXPECT_EQ(stream7(dma1::SxCR) & dma1::EN, dma1::EN);
  board.run_for(0.01);
  EXPECT_EQ(stream7(dma1::SxNDTR), 0u);
  EXPECT_EQ(stream7(dma1::SxCR) & dma1::EN, 0u);
  EXPECT_EQ(hisr7(), dma1::HTIF7 | dma1::TCIF7);
  EXPECT_EQ(board.dma1().transfer_complete_events(7), 1u);
  EXPECT_EQ(board.spi3().first_underrun_slot(), 500u);

  // The line follows the flags and their enables.
  clear(kFlagHt7);
  EXPECT_TRUE(board.dma1().irq_line(7));
  it(kItTc, false);
  EXPECT_FALSE(board.dma1().irq_line(7));
  board.write32(nvic::ICPR + 4, 1u << (dma1::kStream7Irq - 32));
  it(kItTc, true);
  EXPECT_TRUE(board.nvic().pending(16 + dma1::kStream7Irq));
  clear(kFlagTc7);
  EXPECT_FALSE(board.dma1().irq_line(7));
}

TEST_F(Dma1, ZeroCountServesNothingWhileEnabled) {
  const uint32_t buf = ram_buf(4, 0);
  play(buf, 0);
  board.run_for(0.01);
  EXPECT_EQ(stream7(dma1::SxCR) & dma1::EN, dma1::EN);
  EXPECT_EQ(stream7(dma1::SxNDTR), 0u);
  EXPECT_EQ(hisr7(), 0u);
  EXPECT_GT(board.spi3().frames(), 400u);
  EXPECT_EQ(board.spi3().first_underrun_slot(), 0u);
  EXPECT_EQ(board.spi3().underruns(), slots().size());
}

// Disabling a running stream stops it after the transfer in progress and sets
// TCIF; NDTR keeps what is left, and enabling it again starts over from M0AR
// with that count.
TEST_F(Dma1, SoftwareDisableSetsTcifAndAnEnableStartsAgainFromM0ar) {
  const uint32_t buf = ram_buf(500, 0);
  play(buf, 500);
  board.run_for(0.002);
  cmd(false);
  EXPECT_EQ(stream7(dma1::SxCR) & dma1::EN, 0u);
  EXPECT_EQ(hisr7(), dma1::TCIF7);
  EXPECT_EQ(board.dma1().transfer_complete_events(7), 1u);
  const uint32_t left = stream7(dma1::SxNDTR);
  ASSERT_GT(left, 0u);
  ASSERT_LT(left, 499u);
  const size_t cut = slots().size();
  clear(kFlagTc7);
  cmd(true);
  board.run_for(0.02);
  EXPECT_EQ(stream7(dma1::SxNDTR), 0u);
  // The half-word already in the transmit buffer, then the buffer's first `left` ones.
  std::vector<uint16_t> after;
  for (size_t i = cut; i < slots().size(); ++i)
    if (slots()[i] != 0) after.push_back(slots()[i]);
  std::vector<uint16_t> expected = {sample(500 - left - 1)};
  for (uint32_t i = 0; i < left; ++i) expected.push_back(sample(i));
  EXPECT_EQ(after, expected);
}

// The item in flight is the one served as the slot that emptied the
// transmit buffer began: a disable within one AHB and two APB1 cycles of that
// slot's start waits for it, a later one completes at once.
TEST_F(Dma1, SoftwareDisableWaitsForTheItemServedAtTheLastSlotsStart) {
  const vboard::ClockTree c = board.rcc().clocks();
  const vboard::Time item = vboard::kPsPerSecond / c.hclk_hz + 2 * vboard::kPsPerSecond / c.pclk1_hz;
  play(flash_buf(), 60000);
  board.run_for(0.001);
  for (const vboard::Time after : {vboard::Time{10'000}, item + 10'000}) {
    SCOPED_TRACE(after);
    const vboard::Time start = board.spi3().slot_start(slots().size() + 1);
    board.run_for(vboard::to_seconds(start + after - board.now()));
    ASSERT_LT(board.now(), start + after + 10'000);
    const uint32_t cr = stream7(dma1::SxCR);
    board.write32(dma1::kStream7 + dma1::SxCR, cr & ~dma1::EN);
    const bool waits = board.now() < start + item;
    EXPECT_EQ(after < item, waits);
    EXPECT_EQ(stream7(dma1::SxCR) & dma1::EN, waits ? dma1::EN : 0u);
    EXPECT_EQ(hisr7(), waits ? 0u : dma1::TCIF7);
    board.run_for(vboard::to_seconds(start + item - board.now()));
    EXPECT_EQ(stream7(dma1::SxCR) & dma1::EN, 0u);
    EXPECT_EQ(hisr7(), dma1::TCIF7);
    clear(kFlagTc7);
    board.write32(dma1::kStream7 + dma1::SxM0AR, flash_buf(60000 - stream7(dma1::SxNDTR)));
    board.write32(dma1::kStream7 + dma1::SxCR, cr);
    board.run_for(0.001);
  }
}

TEST_F(Dma1, ReadingPastFlashOrRamOrOutsideMemoryIsATransferError) {
  struct Case {
    uint32_t addr;
    uint32_t count;
    uint32_t moved;  // half-words read before the error
  };
  const Case kCases[] = {{0x6000'0000, 10, 0}, {0x2001'FFF8, 10, 4}, {0x080F'FFFC, 10, 2}};
  for (uint32_t i = 0; i < 4; ++i) board.write16(0x2001'FFF8 + 2 * i, static_cast<uint16_t>(0xA1A1 + i));
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.addr);
    board.call("stream_i2s_init", {48000});  // a fresh transmitter, its DMA request off
    board.call("SPI_I2S_DMACmd", {spi3::kBase, 2, 1});
    clear(kFlagTc7 | kFlagHt7 | kFlagTe7 | kFlagDme7 | kFlagFe7);
    const size_t before = slots().size();
    const uint64_t underruns = board.spi3().underruns();
    play(c.addr, c.count);
    board.run_for(0.001);
    EXPECT_EQ(hisr7(), dma1::TEIF7);
    EXPECT_EQ(stream7(dma1::SxCR) & dma1::EN, 0u);
    EXPECT_EQ(stream7(dma1::SxNDTR), c.count - c.moved);
    ASSERT_GT(slots().size(), before + c.moved);
    for (uint32_t i = 0; i < c.moved; ++i) EXPECT_EQ(slots()[before + i], board.read16(c.addr + 2 * i));
    EXPECT_EQ(board.spi3().underruns() - underruns, slots().size() - before - c.moved);
  }
}

TEST_F(Dma1, NvicInitPriorityByteUnderEachGrouping) {
  struct Row {
    uint32_t prigroup, irq, preempt, sub;
    uint8_t byte;
  };
  const Row kRows[] = {
      {0, 47, 0, 0, 0x00}, {0, 47, 5, 3, 0x50}, {0, 47, 0x1F, 0, 0xF0}, {3, 47, 9, 0, 0x90},
      {4, 47, 5, 1, 0xB0}, {5, 51, 2, 3, 0xB0}, {6, 11, 1, 5, 0xD0},    {7, 11, 3, 9, 0x90},
  };
  const uint32_t rec = board.sym("stream_record");
  for (const auto &r : kRows) {
    SCOPED_TRACE(testing::Message() << "group " << r.prigroup << " irq " << r.irq);
    board.write32(scb::AIRCR, scb::VECTKEY | scb::PRIGROUP(r.prigroup));
    board.write32(rec, r.irq | (r.preempt << 8) | (r.sub << 16) | (1u << 24));
    board.call("NVIC_Init", {rec});
    EXPECT_EQ(board.nvic().irq_priority(static_cast<int>(r.irq)), r.byte);
    EXPECT_TRUE(board.nvic().irq_enabled(static_cast<int>(r.irq)));
    board.write32(rec, r.irq | (0x0F0F << 8));
    board.call("NVIC_Init", {rec});
    EXPECT_FALSE(board.nvic().irq_enabled(static_cast<int>(r.irq)));
    EXPECT_EQ(board.nvic().irq_priority(static_cast<int>(r.irq)), r.byte) << "disabling leaves the priority";
  }
}

}  // namespace
