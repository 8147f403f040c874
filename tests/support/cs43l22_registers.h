// The CS43L22's control registers that the firmware writes, with their
// reset values, from the codec's datasheet.
#pragma once

#include <cstdint>

namespace larkspur_test::cs43l22 {

constexpr uint8_t kBusAddress = 0x94;  // 7-bit 0x4A, write direction

struct Register {
  uint8_t map;    // the map byte that names it
  uint8_t reset;  // its value after a reset
};
constexpr Register kPowerCtl1{0x02, 0x01}, kPowerCtl2{0x04, 0x05}, kClockingCtl{0x05, 0xA0},
    kInterfaceCtl1{0x06, 0x00}, kAnalogZcSr{0x0A, 0xA5}, kMiscCtl{0x0E, 0x02}, kPcmAVol{0x1A, 0x00},
    kPcmBVol{0x1B, 0x00}, kToneCtl{0x1F, 0x88}, kMasterAVol{0x20, 0x00}, kMasterBVol{0x21, 0x00},
    kLimiterCtl1{0x27, 0x00};

}  // namespace larkspur_test::cs43l22
