// The WAV header check, called in the image on crafted images written into
// RAM and on the embedded sound: the result, and the header record after it.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "firmware.h"
#include "hex.h"
#include "registers.h"
#include "vboard/board.h"

using vboard::Board;
using vboard::Stop;

namespace {

enum Result : uint32_t {
  kOk = 0,
  kSizeErr = 2,
  kIdErr = 3,
  kId2Err = 4,
  kId3Err = 5,
  kFmtLenErr = 6,
  kTypErr = 7,
  kChErr = 8,
  kFrqErr = 9,
  kFrameErr = 10,
  kBpsErr = 11,
  kId4Err = 12,
};

// The header record as the image holds it.
struct Record {
  uint32_t file_len, fmt_len;
  uint16_t typ, channels;
  uint32_t samplerate, byterate;
  uint16_t framesize, bitpersample;
  uint32_t data_len, data_start;
  bool operator==(const Record &o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};
static_assert(sizeof(Record) == 32);

std::ostream &operator<<(std::ostream &os, const Record &r) {
  return os << "{file_len " << r.file_len << ", fmt_len " << r.fmt_len << ", typ " << r.typ << ", channels "
            << r.channels << ", samplerate " << r.samplerate << ", byterate " << r.byterate << ", framesize "
            << r.framesize << ", bitpersample " << r.bitpersample << ", data_len " << r.data_len << ", data_start "
            << r.data_start << "}";
}

// How far the check got: the fields it stored, in the order it stores them.
enum class Stored { kNone, kFileLen, kFmtLen, kTyp, kChannels, kSampleRate, kFrameSize, kBits, kAll };

// A crafted image: the header fields at their fixed positions, with the data
// chunk's id at `data_at` (bytes from 36 up to it hold `gap`, then filler).
struct Wav {
  std::string riff = "RIFF", wave = "WAVE", fmt = "fmt ", data = "data";
  std::optional<uint32_t> riff_size;  // default: the image's length less 8
  uint32_t fmt_len = 16;
  uint16_t typ = 1, channels = 1;
  uint32_t rate = 32'000, byterate = 64'000;
  uint16_t align = 2, bits = 16;
  uint32_t data_at = 36;
  std::string gap;
  std::optional<uint32_t> data_len;  // default: the sample bytes behind it
  uint32_t sample_bytes = 6;
  std::optional<uint32_t> size;  // default: everything above; shorter cuts the image

  void long_format() {
    fmt_len = 18;
    data_at = 50;
  }

  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> b(data_at + 8 + sample_bytes, 0xEE);
    auto put = [&](uint32_t at, uint32_t v, int n) {
      for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    auto id = [&](uint32_t at, const std::string &s) { std::memcpy(&b[at], s.data(), 4); };
    id(0, riff);
    put(4, riff_size.value_or(static_cast<uint32_t>(b.size() - 8)), 4);
    id(8, wave);
    id(12, fmt);
    put(16, fmt_len, 4);
    put(20, typ, 2);
    put(22, channels, 2);
    put(24, rate, 4);
    put(28, byterate, 4);
    put(32, align, 2);
    put(34, bits, 2);
    std::memcpy(&b[36], gap.data(), gap.size());
    id(data_at, data);
    put(data_at + 4, data_len.value_or(sample_bytes), 4);
    for (uint32_t i = 0; i < sample_bytes; ++i) b[data_at + 8 + i] = static_cast<uint8_t>(0x31 * i + 7);
    if (size) b.resize(*size, 0x55);
    return b;
  }

  // The record after a check that stored the fields up to `stored`.
  Record record(Stored stored) const {
    Record r{};
    if (stored >= Stored::kFileLen) r.file_len = riff_size.value_or(data_at + sample_bytes);
    if (stored >= Stored::kFmtLen) r.fmt_len = fmt_len;
    if (stored >= Stored::kTyp) r.typ = typ;
    if (stored >= Stored::kChannels) r.channels = channels;
    if (stored >= Stored::kSampleRate) r.samplerate = rate;
    if (stored >= Stored::kFrameSize) r.byterate = byterate, r.framesize = align;
    if (stored >= Stored::kBits) r.bitpersample = bits;
    if (stored >= Stored::kAll) r.data_len = data_len.value_or(sample_bytes), r.data_start = data_at + 8;
    return r;
  }
};

// RAM above the stack, which nothing in the image uses.
constexpr uint32_t kDescriptor = Board::kRamBase + 0x1000;
constexpr uint32_t kImages = Board::kRamBase + 0x2000;
constexpr uint32_t kEndOfRam = Board::kRamBase + Board::kRamSize;

class WavCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(board.run_to("main", 0.01), Stop::kCondition);
    ASSERT_LE(board.sym("_end"), kDescriptor);
  }

  // Runs the check on the descriptor at `descriptor`, with the record filled
  // with garbage beforehand; the result, or nothing when it did not return.
  std::optional<uint32_t> check(uint32_t descriptor) {
    const std::vector<uint8_t> garbage(sizeof(Record), 0xA5);
    board.write(board.sym("my_wav"), garbage.data(), garbage.size());
    return board.try_call("P_CS43L22_CheckWAV", {descriptor}, 0.01);
  }

  // Writes the image at `addr` and its descriptor, checks it and makes sure
  // that neither was written.
  std::optional<uint32_t> check(const std::vector<uint8_t> &image, uint32_t addr) {
    board.write(addr, image.data(), image.size());
    const uint32_t size = static_cast<uint32_t>(image.size());
    board.write32(kDescriptor, addr);
    board.write32(kDescriptor + 4, size);
    const std::optional<uint32_t> result = check(kDescriptor);
    std::vector<uint8_t> after(image.size());
    board.read(addr, after.data(), after.size());
    EXPECT_EQ(after, image) << "the image was written";
    EXPECT_EQ(board.read32(kDescriptor), addr);
    EXPECT_EQ(board.read32(kDescriptor + 4), size);
    return result;
  }

  Record record() {
    Record r;
    board.read(board.sym("my_wav"), &r, sizeof r);
    return r;
  }

  Board board{larkspur_test::image_path("tests/images/wav_image.elf")};
};

struct Case {
  const char *name;
  std::function<void(Wav &)> craft;
  Result result;
  Stored stored;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class CraftedImage : public WavCheck, public ::testing::WithParamInterface<Case> {};

// Each image at an aligned address, at an odd one, and flush against the end
// of RAM, where a read past its last byte faults.
TEST_P(CraftedImage, GivesItsResultAndTheFieldsReadSoFar) {
  Wav wav;
  GetParam().craft(wav);
  const std::vector<uint8_t> image = wav.bytes();
  const Record expected = wav.record(GetParam().stored);
  const uint32_t size = static_cast<uint32_t>(image.size());
  for (const uint32_t addr : {kImages, kImages + 0x101, kEndOfRam - size}) {
    SCOPED_TRACE(testing::Message() << "image at " << larkspur_test::hex(addr));
    const std::optional<uint32_t> result = check(image, addr);
    ASSERT_TRUE(result.has_value()) << "the check did not return: " << board.fault().value_or("no fault");
    EXPECT_EQ(*result, GetParam().result);
    EXPECT_EQ(record(), expected);
  }
}

const Case kCases[] = {
    // Accepted.
    {"Mono50Bytes", [](Wav &) {}, kOk, Stored::kAll},
    {"Stereo", [](Wav &w) { w.channels = 2, w.align = 4, w.byterate = 128'000; }, kOk, Stored::kAll},
    {"StereoAlign1WithSizesThatMatchNothing",
     [](Wav &w) { w.channels = 2, w.align = 1, w.byterate = 7, w.riff_size = 0xDEAD'BEEF; }, kOk, Stored::kAll},
    {"Rate8000", [](Wav &w) { w.rate = 8'000; }, kOk, Stored::kAll},
    {"Rate48000", [](Wav &w) { w.rate = 48'000; }, kOk, Stored::kAll},
    {"UnusualRate", [](Wav &w) { w.rate = 31'337; }, kOk, Stored::kAll},
    {"DataShorterThanTheImage", [](Wav &w) { w.data_len = 2; }, kOk, Stored::kAll},
    {"Format18WithTwelveBytesBeforeTheData", [](Wav &w) { w.long_format(); }, kOk, Stored::kAll},
    {"Format18Of58BytesWithoutSamples", [](Wav &w) { w.long_format(), w.sample_bytes = 0; }, kOk, Stored::kAll},
    // Too short, whatever the bytes hold.
    {"Size49", [](Wav &w) { w.size = 49; }, kSizeErr, Stored::kNone},
    {"Size0", [](Wav &w) { w.size = 0; }, kSizeErr, Stored::kNone},
    // Behind an 18-byte format chunk the header needs 58 bytes, and that is
    // known as soon as the chunk's length is read.
    {"Format18Size50", [](Wav &w) { w.long_format(), w.sample_bytes = 0, w.size = 50; }, kSizeErr, Stored::kFmtLen},
    {"Format18Size57", [](Wav &w) { w.long_format(), w.sample_bytes = 0, w.size = 57; }, kSizeErr, Stored::kFmtLen},
    {"Format18Size52WithFloatSamples", [](Wav &w) { w.long_format(), w.sample_bytes = 0, w.size = 52, w.typ = 3; },
     kSizeErr, Stored::kFmtLen},
    // Sample data reaching beyond the image.
    {"DataOneByteBeyond", [](Wav &w) { w.data_len = 7; }, kSizeErr, Stored::kAll},
    {"DataLengthThatWrapsAround", [](Wav &w) { w.data_len = 0xFFFF'FFFF; }, kSizeErr, Stored::kAll},
    {"Format18DataOneByteBeyond", [](Wav &w) { w.long_format(), w.data_len = 7; }, kSizeErr, Stored::kAll},
    // Ids, compared byte by byte and case by case.
    {"LowerCaseRiff", [](Wav &w) { w.riff = "riff"; }, kIdErr, Stored::kNone},
    {"LowerCaseWave", [](Wav &w) { w.wave = "wave"; }, kId2Err, Stored::kFileLen},
    {"UpperCaseFmt", [](Wav &w) { w.fmt = "FMT "; }, kId3Err, Stored::kFileLen},
    {"FmtWithoutItsBlank", [](Wav &w) { w.fmt = std::string("fmt\0", 4); }, kId3Err, Stored::kFileLen},
    {"UpperCaseData", [](Wav &w) { w.data = "DATA"; }, kId4Err, Stored::kBits},
    // Format chunk length, as a whole 32-bit value.
    {"FormatLength17", [](Wav &w) { w.fmt_len = 17; }, kFmtLenErr, Stored::kFmtLen},
    {"FormatLength20", [](Wav &w) { w.fmt_len = 20; }, kFmtLenErr, Stored::kFmtLen},
    {"FormatLength0x00010010", [](Wav &w) { w.fmt_len = 0x0001'0010; }, kFmtLenErr, Stored::kFmtLen},
    // Format tag, channels, rate, block alignment, sample width.
    {"FloatFile", [](Wav &w) { w.typ = 3, w.bits = 32, w.align = 4, w.byterate = 128'000; }, kTypErr, Stored::kTyp},
    {"Channels0", [](Wav &w) { w.channels = 0; }, kChErr, Stored::kChannels},
    {"Channels3", [](Wav &w) { w.channels = 3; }, kChErr, Stored::kChannels},
    {"Channels0x0101", [](Wav &w) { w.channels = 0x0101; }, kChErr, Stored::kChannels},
    {"Rate7999", [](Wav &w) { w.rate = 7'999; }, kFrqErr, Stored::kSampleRate},
    {"Rate48001", [](Wav &w) { w.rate = 48'001; }, kFrqErr, Stored::kSampleRate},
    {"RateInRangeInItsLow16BitsOnly", [](Wav &w) { w.rate = 0x0001'5DC0; }, kFrqErr, Stored::kSampleRate},
    {"BlockAlignment3", [](Wav &w) { w.align = 3; }, kFrameErr, Stored::kFrameSize},
    {"Stereo24Bit", [](Wav &w) { w.channels = 2, w.align = 6, w.bits = 24; }, kFrameErr, Stored::kFrameSize},
    {"Mono8Bit", [](Wav &w) { w.align = 1, w.bits = 8, w.byterate = 32'000; }, kBpsErr, Stored::kBits},
    {"Stereo8Bit", [](Wav &w) { w.channels = 2, w.align = 2, w.bits = 8; }, kBpsErr, Stored::kBits},
    // Chunks other than at the fixed positions.
    {"Format18DataDirectlyBehind", [](Wav &w) { w.fmt_len = 18, w.data_at = 38, w.sample_bytes = 64; }, kId4Err,
     Stored::kBits},
    {"Format16DataAt50", [](Wav &w) { w.data_at = 50; }, kId4Err, Stored::kBits},
    {"ListChunkBeforeTheData", [](Wav &w) { w.data_at = 48, w.gap = std::string("LIST\x04\0\0\0INFO", 12); }, kId4Err,
     Stored::kBits},
    {"ListChunkBeforeTheFormat", [](Wav &w) { w.fmt = "LIST"; }, kId3Err, Stored::kFileLen},
    // Several fields wrong: the earliest test decides.
    {"ThreeChannelsAndRateOutOfRange", [](Wav &w) { w.channels = 3, w.rate = 96'000; }, kChErr, Stored::kChannels},
    {"EverythingWrong",
     [](Wav &w) { w.riff = "RIFX", w.wave = "AVI ", w.fmt_len = 99, w.channels = 9, w.data = "junk"; }, kIdErr,
     Stored::kNone},
};

INSTANTIATE_TEST_SUITE_P(WavCheck, CraftedImage, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(WavCheck, EmbeddedSoundPassesWithItsTenFields) {
  EXPECT_EQ(check(board.sym("m32k16b_wav")), kOk);
  const Record expected{902'828, 16, 1, 1, 32'000, 64'000, 2, 16, 902'792, 44};
  EXPECT_EQ(record(), expected);
}

TEST_F(WavCheck, EmbeddedSoundIsTheShippedFileClosingTheConstantData) {
  const vboard::Symbol table = board.image().symbol("m32k16b_wav_Table");
  EXPECT_EQ(table.size, 902'836u);
  EXPECT_EQ(table.addr % 4, 0u);
  EXPECT_GE(table.addr, larkspur_test::flash::kMemory);
  EXPECT_EQ(table.addr + table.size, board.sym("_etext")) << "the table is not the last constant object";

  std::ifstream in(LARKSPUR_SOURCE_DIR "/firmware/zq_lib/audio/m32k16b.wav", std::ios::binary);
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<uint8_t> flash(table.size);
  board.read(table.addr, flash.data(), flash.size());
  EXPECT_TRUE(flash == file) << "the table is not the shipped sound file byte for byte";

  // The descriptor, in initialised data.
  const vboard::Symbol descriptor = board.image().symbol("m32k16b_wav");
  EXPECT_GE(descriptor.addr, board.sym("_sdata"));
  EXPECT_LT(descriptor.addr, board.sym("_edata"));
  EXPECT_EQ(board.read32(descriptor.addr), table.addr);
  EXPECT_EQ(board.read32(descriptor.addr + 4), table.size);
}

// The readers take the bytes one at a time, little-endian, wherever the
// field lies, and leave bounds to the check.
TEST_F(WavCheck, FieldReadersAreLittleEndianAtAnyAddressAndIgnoreTheSize) {
  const uint8_t bytes[] = {0x11, 0x22, 0x33, 0x44, 0x55};
  const uint32_t addr = kImages + 3;
  board.write(addr, bytes, sizeof bytes);
  board.write32(kDescriptor, addr);
  board.write32(kDescriptor + 4, 0);
  EXPECT_EQ(board.call("P_CS43L22_4Bytes", {kDescriptor, 0}), 0x4433'2211u);
  EXPECT_EQ(board.call("P_CS43L22_4Bytes", {kDescriptor, 1}), 0x5544'3322u);
  EXPECT_EQ(board.call("P_CS43L22_2Bytes", {kDescriptor, 3}), 0x5544u);
}

// What makes the images flush against the end of RAM a test of the bounds.
TEST_F(WavCheck, ReadPastTheEndOfRamFaults) {
  board.write32(kDescriptor, kEndOfRam - 4);
  board.write32(kDescriptor + 4, 4);
  EXPECT_TRUE(board.try_call("P_CS43L22_4Bytes", {kDescriptor, 0}, 0.01).has_value());
  EXPECT_FALSE(board.try_call("P_CS43L22_4Bytes", {kDescriptor, 1}, 0.01).has_value());
  EXPECT_TRUE(board.fault().has_value());
}

}  // namespace
