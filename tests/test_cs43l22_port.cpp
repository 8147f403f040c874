// The codec's control port on the virtual board: its register file, its
// reset line and its map byte.
#include <gtest/gtest.h>

#include "codec_bus.h"
#include "hex.h"
#include "registers.h"

namespace {

namespace cs43l22 = larkspur_test::cs43l22;

class CodecPort : public larkspur_test::CodecBus {};

TEST_F(CodecPort, ReadsItsResetValuesAndChipIdOverTheBus) {
  init();
  const std::pair<uint8_t, uint8_t> kResetValues[] = {
      {0x01, 0xE3}, {0x02, 0x01}, {0x04, 0x05}, {0x05, 0xA0}, {0x06, 0x00}, {0x0A, 0xA5}, {0x0E, 0x02},
      {0x1A, 0x00}, {0x1B, 0x00}, {0x1F, 0x88}, {0x20, 0x00}, {0x21, 0x00}, {0x27, 0x00}};
  // The cast makes the register print as a number, since a uint8_t would be streamed as a
  // character.
  for (const auto &[reg, value] : kResetValues) EXPECT_EQ(read(kCodec, reg), value) << "register " << int(reg);
  // The chip id is read-only.
  EXPECT_EQ(write(kCodec, cs43l22::kChipId.map, 0x00), 0);
  // The write was acknowledged, yet the value must stand: a read-only register takes the byte and
  // drops it.
  EXPECT_EQ(read(kCodec, cs43l22::kChipId.map), 0xE3);
}

TEST_F(CodecPort, AResetPulseReturnsItsRegistersToTheirResetValues) {
  init();
  // Each value differs from its register's reset value (0xAF from 0x05, 0x18 from 0x00, 0x9E from
  // 0x01), so the reset has something to undo.
  ASSERT_EQ(write(kCodec, cs43l22::kPowerCtl2.map, 0xAF), 0);
  ASSERT_EQ(write(kCodec, cs43l22::kMasterAVol.map, 0x18), 0);
  ASSERT_EQ(write(kCodec, cs43l22::kPowerCtl1.map, 0x9E), 0);
  EXPECT_TRUE(codec.powered());
  EXPECT_TRUE(codec.headphones_on());
  EXPECT_EQ(codec.master_volume_a(), 0x18);

  settle();
  // The line is active low: false holds the codec in reset and true releases it.
  set_reset_line(false);
  EXPECT_TRUE(codec.in_reset());
  set_reset_line(true);
  EXPECT_FALSE(codec.powered());
  EXPECT_FALSE(codec.headphones_on());
  EXPECT_EQ(codec.reg(cs43l22::kPowerCtl2.map), 0x05);
  EXPECT_EQ(read(kCodec, cs43l22::kMasterAVol.map), 0x00);
  EXPECT_EQ(read(kCodec, cs43l22::kPowerCtl1.map), 0x01);
}

TEST_F(CodecPort, HeadphonesAreOnOnlyWhenBothChannelsAreAlwaysOn) {
  init();
  // Bits 7..6 and 5..4 each control a channel, and both must be binary 10. 0xAF and 0xA0 qualify
  // whatever the low half holds; 0x8F has 10 and 00, and 0xFF has 11 twice.
  for (const auto &[byte, on] :
       {std::pair<uint8_t, bool>{0xAF, true}, {0xA0, true}, {0xFF, false}, {0x8F, false}, {0x05, false}}) {
    ASSERT_EQ(write(kCodec, cs43l22::kPowerCtl2.map, byte), 0);
    EXPECT_EQ(codec.headphones_on(), on) << larkspur_test::hex(byte);
  }
}

TEST_F(CodecPort, AMisreadRegisterReadsBackTheChosenByte) {
  init();
  ASSERT_EQ(write(kCodec, cs43l22::kMasterAVol.map, 0x30), 0);
  // The override affects bus reads only; the stored volume stays 0x30, as the last check shows.
  codec.misread[cs43l22::kMasterAVol.map] = 0x31;
  EXPECT_EQ(read(kCodec, cs43l22::kMasterAVol.map), 0x31);
  EXPECT_EQ(codec.master_volume_a(), 0x30);
}

// Multi-byte transfers, which the master never makes, straight at the device.
TEST_F(CodecPort, MapByteBit7AutoIncrements) {
  ASSERT_TRUE(codec.on_address(false));
  // The first byte after a write address is the map byte; those after it are data.
  ASSERT_TRUE(codec.on_write(cs43l22::kAutoIncrement | cs43l22::kMasterAVol.map));
  ASSERT_TRUE(codec.on_write(0x11));
  ASSERT_TRUE(codec.on_write(0x22));
  codec.on_stop();
  EXPECT_EQ(codec.master_volume_a(), 0x11);
  EXPECT_EQ(codec.master_volume_b(), 0x22);

  ASSERT_TRUE(codec.on_address(false));
  ASSERT_TRUE(codec.on_write(cs43l22::kPcmAVol.map));
  ASSERT_TRUE(codec.on_write(0x01));
  ASSERT_TRUE(codec.on_write(0x02));
  codec.on_stop();
  // Without bit 7 both data bytes go to the same register, so the second one wins and the
  // neighbour keeps 0x00.
  EXPECT_EQ(codec.reg(cs43l22::kPcmAVol.map), 0x02);
  EXPECT_EQ(codec.reg(cs43l22::kPcmBVol.map), 0x00);

  // A read goes on from the register the last map byte named.
  ASSERT_TRUE(codec.on_address(false));
  ASSERT_TRUE(codec.on_write(cs43l22::kAutoIncrement | cs43l22::kMasterAVol.map));
  // There is no stop before the read address: this is a repeated start, and the auto-increment
  // still applies.
  ASSERT_TRUE(codec.on_address(true));
  EXPECT_EQ(codec.on_read(), 0x11);
  EXPECT_EQ(codec.on_read(), 0x22);
}

}  // namespace
