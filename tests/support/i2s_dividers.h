// The I2S3 clock divider for the rates the board is asked for, from the
// 86 MHz I2S clock with the master clock on: D = 2 * I2SDIV + ODD, frames at
// 86 MHz / (256 * D).
#pragma once

#include <cstdint>

namespace larkspur_test {

struct DividerRow {
  uint32_t requested_hz;
  uint32_t d;
  double frame_rate_hz;
};

constexpr DividerRow kDividerTable[] = {
    {48000, 7, 47991.07},  {24000, 14, 23995.54}, {16000, 21, 15997.02}, {8000, 42, 7998.51},  {4000, 84, 3999.26},
    {32000, 10, 33593.75}, {44100, 8, 41992.19},  {22050, 15, 22395.83}, {96000, 4, 83984.38},  // the divider's lower
                                                                                                // limit
};

}  // namespace larkspur_test
