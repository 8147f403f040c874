// What a run of the board shows: LEDs, clocks, where the core is, faults.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "vboard/board.h"

namespace vboard {

// The board's four status LEDs, lit when their pin is driven high.
struct Leds {
  bool green, orange, red, blue;
};
Leds leds(Board &board);

nlohmann::json report_json(Board &board);
std::string report_text(Board &board);

}  // namespace vboard
