// What a run of the board shows: LEDs, clocks, where the core is, faults.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "vboard/board.h"

namespace vboard {

// The board's four status LEDs, lit when their pin is driven high.
struct Leds {
  bool green, orange, red, blue;
};
Leds leds(Board &board);

// What the image's play call (ZQ_CS43L22_PlayWAVSingle or ..Loop) returned
// to its caller, watched on the board from its construction on.
class PlayCall {
 public:
  explicit PlayCall(Board &board);
  PlayCall(const PlayCall &) = delete;  // the board's watches refer to this object
  PlayCall &operator=(const PlayCall &) = delete;
  // The last result returned, if a play call has returned.
  std::optional<uint8_t> result() const { return result_; }

 private:
  bool pending_ = false;
  std::optional<uint8_t> result_;
};

// With `play`, the player's part says what the play call returned.
nlohmann::json report_json(Board &board, const PlayCall *play = nullptr);
std::string report_text(Board &board, const PlayCall *play = nullptr);

}  // namespace vboard
