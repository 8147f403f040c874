// Buffers streamed by DMA1 stream 7 into I2S3 with the chunks re-armed from
// the transfer-complete interrupt: every half-word once, in order, with the
// transmitter never running dry; in bulk while the core idles; and what the
// board reports and writes of it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "hex.h"
#include "registers.h"
#include "stream_board.h"
#include "vboard/report.h"
#include "vboard/wav_out.h"
#include "wav_file.h"

using larkspur_test::StreamBoard;
using vboard::Board;

namespace {

namespace dma1 = larkspur_test::dma1;
namespace nvic = larkspur_test::nvic;
namespace spi3 = larkspur_test::spi3;

constexpr uint32_t kChunk = 65535;
constexpr uint32_t kSound = 451396;  // the whole flash buffer

uint32_t chunks(uint32_t n) { return (n + kChunk - 1) / kChunk; }

class Stream : public StreamBoard {
 protected:
  // The first n slots carry samples first..first+n-1.
  ::testing::AssertionResult sent_in_order(uint32_t n, uint32_t first) {
    if (slots().size() < n) return ::testing::AssertionFailure() << "only " << slots().size() << " slots";
    for (uint32_t i = 0; i < n; ++i)
      if (slots()[i] != sample(first + i))
        return ::testing::AssertionFailure() << "slot " << i << " is " << slots()[i] << ", not " << sample(first + i);
    return ::testing::AssertionSuccess();
  }
  void play_to_end(uint32_t addr, uint32_t n) {
    play(addr, n);
    const double seconds = n / 96000.0 + 0.01;
    ASSERT_EQ(board.run_until([&] { return global("stream_buffers_done") == 1; }, 2 * seconds),
              vboard::Stop::kCondition);
    board.run_for(0.0002);  // the last two half-words leave the transmit buffer and the shift register
  }
};

struct Buffer {
  const char *name;
  uint32_t n;
  bool in_ram;
  uint32_t first;  // in flash: the buffer's first sample; in RAM: the samples it holds
};

void PrintTo(const Buffer &b, std::ostream *os) { *os << b.name; }

class StreamBuffer : public Stream, public ::testing::WithParamInterface<Buffer> {};

TEST_P(StreamBuffer, ArrivesOnceInOrderWithoutUnderrun) {
  const Buffer &b = GetParam();
  hardware_up(48000);
  const uint32_t addr = b.in_ram ? ram_buf(b.n, b.first) : flash_buf(b.first);
  std::vector<vboard::Time> interrupts;
  board.watch("DMA1_Stream7_IRQHandler", [&](Board &bd) { interrupts.push_back(bd.now()); });
  play_to_end(addr, b.n);
  EXPECT_TRUE(sent_in_order(b.n, b.first));
  // The transmitter ran dry only after the buffer's last half-word: nothing beyond it was read.
  EXPECT_EQ(board.spi3().first_underrun_slot(), b.n);
  EXPECT_EQ(global("stream_tc_events"), chunks(b.n));
  EXPECT_EQ(board.dma1().transfer_complete_events(7), chunks(b.n));
  // The first chunk's interrupt comes with its last transfer: at the enable for a
  // single half-word, otherwise at the start of the slot before its last.
  ASSERT_FALSE(interrupts.empty());
  const uint32_t first_chunk = std::min(b.n, kChunk);
  const vboard::Time first_frame = *board.spi3().first_frame_time();
  if (first_chunk == 1) {
    EXPECT_LE(interrupts[0], first_frame);
  } else {
    const double slot_ps = 1e12 / (2 * board.spi3().frame_rate_hz());
    const auto last_transfer = first_frame + static_cast<vboard::Time>((first_chunk - 2) * slot_ps);
    EXPECT_GE(interrupts[0], last_transfer - 1);
    EXPECT_LT(interrupts[0], last_transfer + vboard::from_seconds(1e-6));
  }
  EXPECT_EQ(stream7(dma1::SxCR) & dma1::EN, 0u);
  EXPECT_EQ(stream7(dma1::SxNDTR), 0u);
  EXPECT_EQ(hisr7() & dma1::TCIF7, 0u);
  EXPECT_TRUE(board.errors().empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, StreamBuffer,
                         ::testing::Values(Buffer{"One", 1, false, 0}, Buffer{"FiveHundred", 500, false, 0},
                                           Buffer{"FiveHundredInRam", 500, true, 1000},
                                           Buffer{"OneFullChunk", 65535, false, 0},
                                           Buffer{"ChunkAndOne", 65536, false, 1},
                                           Buffer{"TwoChunksLessOne", 131071, false, 0},
                                           Buffer{"TheWholeSound", kSound, false, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Stream, Irq47WithTcif7ClearChangesNothing) {
  hardware_up(48000);
  play(flash_buf(), 131071);
  board.run_for(0.1);
  uint32_t entries = 0;
  board.watch("DMA1_Stream7_IRQHandler", [&](Board &) { ++entries; });
  const uint32_t cr = stream7(dma1::SxCR), m0ar = stream7(dma1::SxM0AR);
  const uint32_t rem = global("stream_rem"), pos = global("stream_pos");
  board.set_bus_trace(true);
  board.write32(nvic::ISPR + 4, 1u << (dma1::kStream7Irq - 32));
  board.run_for(0.00001);
  board.set_bus_trace(false);
  EXPECT_EQ(entries, 1u);
  for (const auto &a : board.bus_trace())
    EXPECT_FALSE(a.write && a.addr >= dma1::kBase && a.addr < dma1::kEnd) << "write to " << larkspur_test::hex(a.addr);
  EXPECT_EQ(stream7(dma1::SxCR), cr);
  EXPECT_EQ(stream7(dma1::SxM0AR), m0ar);
  EXPECT_EQ(global("stream_rem"), rem);
  EXPECT_EQ(global("stream_pos"), pos);
  EXPECT_EQ(global("stream_tc_events"), 0u);
  ASSERT_EQ(board.run_until([&] { return global("stream_buffers_done") == 1; }, 3.0), vboard::Stop::kCondition);
  board.run_for(0.0002);
  EXPECT_TRUE(sent_in_order(131071, 0));
  EXPECT_EQ(board.spi3().first_underrun_slot(), 131071u);
  EXPECT_EQ(global("stream_tc_events"), chunks(131071));
}

// Three minutes of the whole buffer in a loop: the core wakes for the chunk
// interrupts only, and the stream advances in bulk between them.
TEST_F(Stream, MinutesOfLoopingCostFewInstructions) {
  hardware_up(16000);
  board.write32(board.sym("stream_loop"), 1);
  play(flash_buf(), kSound);
  const uint64_t busy = board.busy_cycles(), cycles = board.cycles();
  board.run_for(180.0);
  const uint64_t executed = board.busy_cycles() - busy;
  EXPECT_NEAR(static_cast<double>(board.cycles() - cycles), 180.0 * 168e6, 168e3);
  EXPECT_LT(executed, 100'000u) << "instructions run in 180 s of streaming";
  EXPECT_NEAR(static_cast<double>(board.spi3().frames()), 180.0 * 15997.02, 3.0);
  EXPECT_EQ(board.spi3().underruns(), 0u);
  const size_t sent = slots().size();
  for (size_t i = 0; i < sent; ++i) ASSERT_EQ(slots()[i], sample(static_cast<uint32_t>(i % kSound))) << "slot " << i;
  // One more half-word waits in the transmit buffer; chunks end with their last transfer.
  const uint64_t moved = sent + 1, passes = moved / kSound;
  EXPECT_EQ(global("stream_buffers_done"), passes);
  EXPECT_EQ(global("stream_tc_events"), 7 * passes + (moved % kSound) / kChunk);
  EXPECT_GE(passes, 12u);
}

TEST_F(Stream, ReportAndWavShowTheFramesAsSent) {
  hardware_up(48000);
  larkspur_test::WavCapture out(board, vboard::WavOut::Signal::kI2s, board.now() + vboard::from_seconds(60));
  play_to_end(ram_buf(500, 0), 500);
  const auto &i2s = board.spi3();
  const nlohmann::json j = vboard::report_json(board);
  EXPECT_NEAR(j["i2s"]["frame_rate_hz"].get<double>(), 47991.07, 0.006);
  EXPECT_EQ(j["i2s"]["frames"].get<uint64_t>(), i2s.frames());
  EXPECT_EQ(j["i2s"]["underruns"].get<uint64_t>(), i2s.underruns());
  EXPECT_GT(i2s.underruns(), 0u);
  EXPECT_DOUBLE_EQ(j["i2s"]["first_frame_s"].get<double>(), vboard::to_seconds(*i2s.first_frame_time()));
  EXPECT_EQ(j["dma"]["transfer_complete_events"].get<uint64_t>(), 1u);
  const std::string text = vboard::report_text(board);
  EXPECT_NE(text.find(std::to_string(i2s.frames()) + " frames at 47991.07 Hz"), std::string::npos) << text;
  EXPECT_NE(text.find("1 transfer-complete events"), std::string::npos) << text;

  const larkspur_test::WavFile wav = out.finish();
  ASSERT_TRUE(wav.opened);
  EXPECT_EQ(wav.rate, 47991);
  EXPECT_EQ(wav.channels, 2);
  EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  ASSERT_EQ(wav.samples.size(), 2 * i2s.frames());
  EXPECT_EQ(
      std::vector<uint16_t>(wav.samples.begin(), wav.samples.end()),
      std::vector<uint16_t>(i2s.slots().begin(), i2s.slots().begin() + static_cast<ptrdiff_t>(wav.samples.size())));
}

// A file that could pass 4 GiB before the run's end is begun as RF64; below
// 4 GiB libsndfile ends it as a WAV with an extensible format chunk, holding
// the same frames.
TEST_F(Stream, AWavThatCouldPass4GiBIsBegunAsRf64) {
  hardware_up(48000);
  larkspur_test::WavCapture out(board, vboard::WavOut::Signal::kI2s, board.now() + vboard::from_seconds(8 * 3600));
  play_to_end(ram_buf(500, 0), 500);
  const larkspur_test::WavFile wav = out.finish();
  ASSERT_TRUE(wav.opened);
  EXPECT_EQ(wav.format, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16);
  EXPECT_EQ(wav.rate, 47991);
  ASSERT_EQ(wav.samples.size(), 2 * board.spi3().frames());
  EXPECT_EQ(std::vector<uint16_t>(wav.samples.begin(), wav.samples.end()),
            std::vector<uint16_t>(slots().begin(), slots().begin() + static_cast<ptrdiff_t>(wav.samples.size())));
}

// Frames at a second rate would be mislabelled in a file of one rate: the
// output fails, naming both rates.
TEST_F(Stream, AWavRefusesASecondFrameRate) {
  hardware_up(48000);
  larkspur_test::WavCapture out(board, vboard::WavOut::Signal::kI2s, board.now() + vboard::from_seconds(60));
  play_to_end(ram_buf(500, 0), 500);
  board.call("stream_i2s_init", {16000});
  board.call("stream_dma_init");
  board.write32(board.sym("stream_buffers_done"), 0);
  play_to_end(ram_buf(500, 0), 500);
  try {
    out.finish();
    ADD_FAILURE() << "frames at two rates written";
  } catch (const std::runtime_error &e) {
    EXPECT_NE(std::string(e.what()).find("frame rate changed from 47991.07 Hz to 15997.02 Hz"), std::string::npos)
        << e.what();
  }
}

}  // namespace
