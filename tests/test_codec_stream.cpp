// The codec driver's sample stream: buffers played to the end through DMA1
// stream 7 in chunks, the end-of-buffer callback, a restart from inside it,
// pause and resume, stop, and a failed restart of the driver.
#include <gtest/gtest.h>

#include <algorithm>

#include "codec_board.h"
#include "hex.h"
#include "registers.h"

using larkspur_test::CodecBoard;
using vboard::Board;

namespace {

namespace cs43l22 = larkspur_test::cs43l22;
namespace dma1 = larkspur_test::dma1;
namespace nvic = larkspur_test::nvic;
namespace spi3 = larkspur_test::spi3;

uint32_t chunks(uint32_t n) { return (n + CodecBoard::kChunk - 1) / CodecBoard::kChunk; }

struct Chunk {
  uint32_t m0ar, ndtr;
  bool operator==(const Chunk &o) const { return m0ar == o.m0ar && ndtr == o.ndtr; }
};
std::ostream &operator<<(std::ostream &os, const Chunk &c) {
  return os << "{" << larkspur_test::hex(c.m0ar) << ", " << c.ndtr << "}";
}

class CodecStream : public CodecBoard {
 protected:
  void SetUp() override {
    CodecBoard::SetUp();
    ASSERT_EQ(bring_up(48000), 0u);
  }
  // Seconds that n half-words take at 48 kHz frames, with some to spare.
  static double span(uint32_t n) { return n / 96000.0 + 0.05; }
  // The chunks armed while the bus trace was on: the address and count that
  // stood programmed at each enable of stream 7.
  std::vector<Chunk> armed() {
    std::vector<Chunk> out;
    uint32_t m0ar = 0, ndtr = 0;
    for (const auto &a : board.bus_trace()) {
      if (!a.write) continue;
      if (a.addr == dma1::kStream7 + dma1::SxM0AR) m0ar = a.value;
      if (a.addr == dma1::kStream7 + dma1::SxNDTR) ndtr = a.value;
      if (a.addr == dma1::kStream7 + dma1::SxCR && (a.value & dma1::EN)) out.push_back({m0ar, ndtr});
    }
    return out;
  }
  void trace() {
    board.clear_bus_trace();
    board.set_bus_trace(true);
  }
  // The stream and the driver's stream state, to compare before and after.
  std::vector<uint32_t> stream_state() {
    std::vector<uint32_t> s = {stream7(dma1::SxCR),    stream7(dma1::SxPAR), stream7(dma1::SxM0AR),
                               spi3(spi3::CR2),        spi3(spi3::I2SCFGR),  global("AudioTotalSize"),
                               global("AudioRemSize"), global("CurrentPos")};
    const uint32_t record = board.sym("DMA_InitStructure");
    for (uint32_t i = 0; i < 15; ++i) s.push_back(board.read32(record + 4 * i));
    return s;
  }
};

// ---- buffers to the end ----------------------------------------------------------

struct Buffer {
  const char *name;
  uint32_t n;  // half-words
};

void PrintTo(const Buffer &b, std::ostream *os) { *os << b.name; }

class CodecBuffer : public CodecStream, public ::testing::WithParamInterface<Buffer> {};

TEST_P(CodecBuffer, PlaysOnceInOrderInChunksAndEndsWithTheCallback) {
  const uint32_t n = GetParam().n;
  const uint32_t b = flash_buf();
  struct AtCallback {
    uint32_t buffer, size, cr, hisr;
  };
  std::vector<AtCallback> calls;
  board.watch("EVAL_AUDIO_TransferComplete_CallBack", [&](Board &bd) {
    calls.push_back({bd.reg(vboard::Reg::R0), bd.reg(vboard::Reg::R1), stream7(dma1::SxCR), hisr7()});
  });
  trace();
  ASSERT_EQ(play(0, 2 * n), 0u);
  const uint32_t first = std::min(n, kChunk);
  EXPECT_EQ(global("AudioTotalSize"), n);
  if (n > 1) {  // a single half-word has gone and ended the buffer already
    EXPECT_EQ(global("AudioRemSize"), n - first);
    EXPECT_EQ(global("CurrentPos"), b + 2 * first);
  }
  ASSERT_TRUE(run_to_buffer_end(1, span(n)));
  board.run_for(0.001);  // the last half-words leave the transmitter
  board.set_bus_trace(false);

  std::vector<Chunk> expected;
  for (uint32_t at = 0; at < n; at += kChunk) expected.push_back({b + 2 * at, std::min(kChunk, n - at)});
  EXPECT_EQ(armed(), expected);
  EXPECT_TRUE(sent_in_order(0, n, 0));
  EXPECT_EQ(board.spi3().first_underrun_slot(), n) << "the transmitter ran dry only after the buffer";
  EXPECT_EQ(board.dma1().transfer_complete_events(7), chunks(n));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].buffer, b + 2 * n);
  EXPECT_EQ(calls[0].size, 0u);
  EXPECT_EQ(calls[0].cr & dma1::EN, 0u) << "the stream is disabled when the callback runs";
  EXPECT_EQ(calls[0].hisr & dma1::TCIF7, 0u) << "and its transfer-complete flag clear";
  EXPECT_EQ(global("AudioRemSize"), 0u);
  EXPECT_TRUE(board.spi3().transmitting()) << "I2S3 keeps running at the end of a buffer";
  EXPECT_TRUE(board.errors().empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, CodecBuffer,
                         ::testing::Values(Buffer{"One", 1}, Buffer{"FiveHundred", 500}, Buffer{"OneFullChunk", 65535},
                                           Buffer{"ChunkAndOne", 65536}, Buffer{"TwoChunksLessOne", 131071},
                                           Buffer{"TheEmbeddedSoundsLength", CodecBoard::kSoundHalfwords}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CodecStream, AnOddSizeDropsTheLastByte) {
  for (const uint32_t bytes : {1001u, 2u * 65536u + 1u}) {
    SCOPED_TRACE(bytes);
    const size_t idle = slots().size();
    const uint64_t underruns = board.spi3().underruns();
    ASSERT_EQ(play(0, bytes), 0u);
    EXPECT_EQ(global("AudioTotalSize"), bytes / 2);
    const uint32_t ends = global("codec_buffers_done");
    ASSERT_TRUE(run_to_buffer_end(ends + 1, span(bytes / 2)));
    EXPECT_EQ(global("codec_done_buffer"), flash_buf(bytes / 2));
    board.run_for(0.001);
    // After the first buffer I2S3 runs on empty; the next starts where its first sample shows.
    const size_t at = std::find(slots().begin() + static_cast<ptrdiff_t>(idle), slots().end(), sample(0)) -
                      slots().begin();
    EXPECT_TRUE(sent_in_order(at, bytes / 2, 0));
    EXPECT_GT(board.spi3().underruns(), underruns);
    EXPECT_EQ(slots()[at + bytes / 2], 0u) << "the byte after the last half-word is not sent";
  }
}

// Fewer than two bytes arm the stream with no item to move: nothing is sent
// and the stream, with nothing to count down, never completes.
TEST_F(CodecStream, ABufferOfLessThanOneHalfWordArmsAnEmptyChunk) {
  ASSERT_EQ(play(0, 1), 0u);
  EXPECT_EQ(global("AudioTotalSize"), 0u);
  EXPECT_EQ(global("AudioRemSize"), 0u);
  EXPECT_EQ(global("CurrentPos"), flash_buf());
  EXPECT_EQ(stream7(dma1::SxNDTR), 0u);
  EXPECT_EQ(stream7(dma1::SxCR) & dma1::EN, dma1::EN);
  board.run_for(0.01);
  EXPECT_EQ(global("codec_buffers_done"), 0u);
  EXPECT_EQ(board.spi3().underruns(), slots().size());
}

// The callback plays the next buffer from inside the interrupt: it follows
// the last half-word of the one before in the very next slot.
TEST_F(CodecStream, ACallbackThatPlaysAgainRestartsWithoutAGap) {
  set_global("codec_replays", 2);
  set_global("codec_replay_buffer", flash_buf(1000));
  set_global("codec_replay_size", 2 * 65536);
  ASSERT_EQ(play(0, 1000), 0u);
  ASSERT_TRUE(run_to_buffer_end(3, span(500 + 2 * 65536)));
  board.run_for(0.001);
  EXPECT_TRUE(sent_in_order(0, 500, 0));
  EXPECT_TRUE(sent_in_order(500, 65536, 1000));
  EXPECT_TRUE(sent_in_order(500 + 65536, 65536, 1000));
  EXPECT_EQ(board.spi3().first_underrun_slot(), 500u + 2 * 65536);
  EXPECT_EQ(global("codec_done_buffer"), flash_buf(1000 + 65536));
  EXPECT_EQ(board.dma1().transfer_complete_events(7), 1u + 2 * 2);
}

TEST_F(CodecStream, Irq47WithTcif7ClearChangesNothing) {
  ASSERT_EQ(play(0, 2 * 131071), 0u);
  board.run_for(0.1);
  const std::vector<uint32_t> before = stream_state();
  uint32_t entries = 0;
  board.watch("DMA1_Stream7_IRQHandler", [&](Board &) { ++entries; });
  trace();
  board.write32(nvic::ISPR + 4, 1u << (dma1::kStream7Irq - 32));
  board.run_for(0.00001);
  board.set_bus_trace(false);
  EXPECT_EQ(entries, 1u);
  for (const auto &a : board.bus_trace())
    EXPECT_FALSE(a.write && a.addr >= dma1::kBase && a.addr < dma1::kBase + 0x400)
        << "write to " << larkspur_test::hex(a.addr);
  EXPECT_EQ(stream_state(), before);
  ASSERT_TRUE(run_to_buffer_end(1, span(131071)));
  board.run_for(0.001);
  EXPECT_TRUE(sent_in_order(0, 131071, 0));
  EXPECT_EQ(board.spi3().first_underrun_slot(), 131071u);
}

// ---- pause and resume ------------------------------------------------------------

// Three pauses, in the first chunk and twice in the second: every half-word
// goes out once and in order, with I2S3 sending silence while paused.
TEST_F(CodecStream, PauseAndResumeGoOnFromWhereThePauseStopped) {
  constexpr uint32_t kN = 131071;
  ASSERT_EQ(play(0, 2 * kN), 0u);
  for (const double at : {0.3, 0.9, 1.0}) {
    SCOPED_TRACE(at);
    board.run_for(at - board.seconds());
    const uint32_t rem = global("AudioRemSize"), pos = global("CurrentPos");
    ASSERT_EQ(pause_resume(0), 0u);
    const uint64_t frames = board.spi3().frames();
    board.run_for(0.03);
    EXPECT_EQ(stream7(dma1::SxCR) & dma1::EN, 0u);
    EXPECT_EQ(spi3(spi3::CR2) & spi3::TXDMAEN, 0u);
    EXPECT_TRUE(board.spi3().transmitting());
    EXPECT_NEAR(static_cast<double>(board.spi3().frames() - frames), 0.03 * 47991.07, 2.0);
    EXPECT_EQ(global("AudioRemSize"), rem);
    EXPECT_EQ(global("CurrentPos"), pos);
    EXPECT_FALSE(board.codec().powered());
    ASSERT_EQ(pause_resume(1), 0u);
    EXPECT_TRUE(board.codec().powered());
  }
  ASSERT_TRUE(run_to_buffer_end(1, 2.0));
  EXPECT_EQ(global("codec_done_buffer"), flash_buf(kN));
  board.run_for(0.001);

  // The slots are the samples in order with three runs of silence between them.
  size_t slot = 0, gaps = 0;
  uint32_t next = 0;
  while (next < kN && slot < slots().size()) {
    if (slots()[slot] == sample(next)) {
      ++next, ++slot;
      continue;
    }
    ASSERT_EQ(slots()[slot], 0u) << "slot " << slot << " before sample " << next;
    ++gaps;
    while (slot < slots().size() && slots()[slot] == 0 && sample(next) != 0) ++slot;
  }
  EXPECT_EQ(next, kN);
  EXPECT_EQ(gaps, 3u);
}

// ---- stop ------------------------------------------------------------------------

TEST_F(CodecStream, StopHaltsTheStreamAndItsTransmitter) {
  ASSERT_EQ(play(0, 2 * 131071), 0u);
  board.run_for(0.1);
  ASSERT_EQ(stop(1), 0u);
  EXPECT_EQ(stream7(dma1::SxCR) & (dma1::EN | dma1::TCIE), dma1::TCIE);
  EXPECT_EQ(spi3(spi3::I2SCFGR) & spi3::I2SE, 0u);
  EXPECT_EQ(spi3(spi3::CR2) & spi3::TXDMAEN, spi3::TXDMAEN);
  EXPECT_TRUE(irq47_enabled());
  EXPECT_EQ(global("AudioRemSize"), global("AudioTotalSize"));
  EXPECT_EQ(global("AudioTotalSize"), 131071u);
  const uint64_t frames = board.spi3().frames();
  board.run_for(1.0);
  EXPECT_EQ(board.spi3().frames(), frames);
  EXPECT_EQ(global("codec_buffers_done"), 0u);
}

TEST_F(CodecStream, StopClearsFourFlagsButNotTheDirectModeError) {
  ASSERT_EQ(play(0, 2 * 131071), 0u);
  board.run_for(0.1);
  board.write32(nvic::ICER + 4, 1u << (dma1::kStream7Irq - 32));  // the flags stay as the stop leaves them
  board.dma1().raise_flags(7, vboard::Dma::HTIF | vboard::Dma::TEIF | vboard::Dma::DMEIF | vboard::Dma::FEIF);
  ASSERT_EQ(stop(2), 0u);
  EXPECT_EQ(hisr7(), dma1::DMEIF7);
}

TEST_F(CodecStream, AFailedStopLeavesTheStreamRunningToTheEndOfItsBuffer) {
  ASSERT_EQ(play(0, 2 * 131071), 0u);
  board.run_for(0.1);
  const uint32_t rem = global("AudioRemSize");
  board.codec().misread[cs43l22::kPowerCtl1.map] = 0x00;
  ASSERT_EQ(stop(2), 1u);
  EXPECT_EQ(global("AudioRemSize"), rem);
  EXPECT_EQ(stream7(dma1::SxCR) & dma1::EN, dma1::EN);
  EXPECT_TRUE(board.spi3().transmitting());
  ASSERT_TRUE(run_to_buffer_end(1, span(131071)));
  EXPECT_EQ(global("codec_done_buffer"), flash_buf(131071));
  board.run_for(0.001);
  EXPECT_TRUE(sent_in_order(0, 131071, 0));
}

// ---- restarting the driver -------------------------------------------------------

TEST_F(CodecStream, AFailedRestartIsReportedAndLeavesNoStream) {
  EXPECT_EQ(board.call("ZQ_AUDIO_InitNew", {2, 70, 16000}), 0u);
  board.codec().absent = true;
  EXPECT_NE(board.call("ZQ_AUDIO_InitNew", {2, 70, 16000}), 0u);
  EXPECT_FALSE(irq47_enabled());
  EXPECT_EQ(spi3(spi3::CR2) & spi3::TXDMAEN, 0u);
  // A play after it arms the stream and starts I2S3, but no sample reaches the transmitter.
  EXPECT_EQ(play(0, 1000), 0u);
  board.run_for(0.1);
  EXPECT_TRUE(board.spi3().transmitting());
  EXPECT_EQ(board.spi3().underruns(), slots().size());
  EXPECT_EQ(global("codec_buffers_done"), 0u);
}

// ---- the per-sample path ---------------------------------------------------------

TEST_F(CodecStream, Spi3HandlerFeedsTheSampleCallbackIntoAnEmptyTransmitBuffer) {
  set_global("codec_sample", 0xBEEF);
  trace();
  board.call("SPI3_IRQHandler");
  board.call("SPI3_IRQHandler");
  std::vector<uint32_t> dr;
  for (const auto &a : board.bus_trace())
    if (a.write && a.addr == spi3::kBase + 0x0C) dr.push_back(a.value);
  EXPECT_EQ(dr, std::vector<uint32_t>{0xBEEF}) << "the second call found the buffer full";
  EXPECT_EQ(global("codec_sample_calls"), 1u);
}

}  // namespace
