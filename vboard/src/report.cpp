/*
 * Turns the state of a board into a report, once as JSON and once as text, from the same sources:
 * LEDs, clocks, CPU load, I2S, DMA, codec, player and error log. The player part reads the
 * firmware's globals from board memory, and appears only if the image has them. PlayCall adds what
 * the firmware's play function returned; it has to be constructed before that function runs, and
 * since its callbacks hold a pointer to it, it must stay alive and in place while the board can
 * still call them.
 */
#include "vboard/report.h"

#include <cstddef>
#include <iomanip>
#include <optional>
#include <sstream>

#include "wave_deck.h"

namespace vboard {

// An LED counts as lit only while its pin is driven high. The values are positional, so their
// order has to match the fields of Leds.
Leds leds(Board &board) {
  const auto lit = [&](const wiring::Pin &p) { return board.gpio(p.port).driven_high(p.pin); };
  return {lit(wiring::kLedGreen), lit(wiring::kLedOrange), lit(wiring::kLedRed), lit(wiring::kLedBlue)};
}

namespace {

// What the player knows of its sound, read from the image's own globals when
// the image has a player.
struct Player {
  std::string state;
  uint16_t channels = 0, bits_per_sample = 0;
  uint32_t sample_rate_hz = 0, data_bytes = 0;
  double passes = 0;  // samples sent over samples in the data
};

// Both symbols must be in the image, otherwise there is no player at all. The field offsets come
// from WAV_t as compiled for the host, so its layout has to agree with the one in the firmware.
std::optional<Player> player(Board &board) {
  const auto status = board.image().find("cs43l22_status");
  const auto wav = board.image().find("my_wav");
  if (!status || !wav) return std::nullopt;
  static const char *const kStates[] = {"NO_INIT", "INIT_OK", "PLAY", "PAUSE", "STOP"};
  const uint8_t s = board.read8(status->addr);
  Player p;
  // The byte comes from firmware memory and may hold any value; the bound keeps it from indexing
  // past the five names.
  p.state = s < 5 ? kStates[s] : "?";
  p.channels = board.read16(wav->addr + offsetof(WAV_t, channels));
  p.sample_rate_hz = board.read32(wav->addr + offsetof(WAV_t, samplerate));
  p.bits_per_sample = board.read16(wav->addr + offsetof(WAV_t, bitpersample));
  p.data_bytes = board.read32(wav->addr + offsetof(WAV_t, data_len));
  // A frame carries two samples and the data is counted in 16-bit samples: 176,400 bytes are
  // 88,200 samples, so 88,200 frames make 2.0 passes. With fewer than 2 bytes the divisor would be
  // 0, so passes stays 0.
  if (p.data_bytes >= 2) p.passes = 2.0 * static_cast<double>(board.spi3().frames()) / (p.data_bytes / 2);
  return p;
}

std::string hex_byte(uint8_t b) {
  std::ostringstream o;
  // The cast to int matters: a uint8_t would be streamed as a character. 10 gives "0x0A".
  o << "0x" << std::hex << std::uppercase << std::setfill('0') << std::setw(2) << int(b);
  return o.str();
}

std::string result_name(uint8_t r) {
  static const std::pair<WAV_ERR_t, const char *> kNames[] = {
      {WAV_OK, "WAV_OK"},
      {WAV_INIT_ERR, "WAV_INIT_ERR"},
      {WAV_SIZE_ERR, "WAV_SIZE_ERR"},
      {WAV_ID_ERR, "WAV_ID_ERR"},
      {WAV_ID2_ERR, "WAV_ID2_ERR"},
      {WAV_ID3_ERR, "WAV_ID3_ERR"},
      {WAV_FMT_LEN_ERR, "WAV_FMT_LEN_ERR"},
      {WAV_TYP_ERR, "WAV_TYP_ERR"},
      {WAV_CH_ERR, "WAV_CH_ERR"},
      {WAV_FRQ_ERR, "WAV_FRQ_ERR"},
      {WAVE_FRAME_ERR, "WAVE_FRAME_ERR"},
      {WAVE_BPS_ERR, "WAVE_BPS_ERR"},
      {WAVE_ID4_ERR, "WAVE_ID4_ERR"},
  };
  for (const auto &[value, name] : kNames)
    if (value == r) return name;
  // A code outside the table still shows its number, as in "result 42".
  return "result " + std::to_string(r);
}

// The header check's results: the play call refused the sound itself.
bool sound_refused(uint8_t r) { return r != WAV_OK && r != WAV_INIT_ERR; }

double cpu_load_percent(const Board &board) {
  // Before the first cycle the load is 0 instead of a division by zero.
  return board.cycles() ? 100.0 * static_cast<double>(board.busy_cycles()) / static_cast<double>(board.cycles()) : 0;
}

}  // namespace

// Catches a return value with two watches: one on the function's entry, which then sets another on
// the address the function returns to. A function the image lacks is passed over, and a later call
// replaces the earlier result.
PlayCall::PlayCall(Board &board) {
  for (const char *fn : {"ZQ_CS43L22_PlayWAVSingle", "ZQ_CS43L22_PlayWAVLoop"}) {
    if (!board.image().find(fn)) continue;
    board.watch(fn, [this](Board &b) {
      // The caller may reach the return address again without a call, for instance in a loop. The
      // flag lets only the first arrival after an entry store R0, which by then may hold something
      // else on later ones.
      pending_ = true;
      // The first block back in the caller: R0 holds the result.
      b.watch_at(b.reg(Reg::LR) & ~1u, [this](Board &c) {
        if (!pending_) return;
        pending_ = false;
        result_ = static_cast<uint8_t>(c.reg(Reg::R0));
      });
    });
  }
}

// Values that do not exist yet, such as the fault or the first frame's time, are null. The
// "player" key is left out if the image has no player, and "play_call" if no PlayCall was given.
nlohmann::json report_json(Board &board, const PlayCall *play) {
  const Leds l = leds(board);
  const ClockTree c = board.rcc().clocks();
  nlohmann::json j;
  j["virtual_seconds"] = board.seconds();
  j["leds"] = {{"green", l.green}, {"orange", l.orange}, {"red", l.red}, {"blue", l.blue}};
  j["clocks"] = {
      {"sysclk_hz", c.sysclk_hz}, {"hclk_hz", c.hclk_hz}, {"pclk1_hz", c.pclk1_hz}, {"pclk2_hz", c.pclk2_hz}};
  j["cpu"] = {{"cycles", board.cycles()},
              {"busy_cycles", board.busy_cycles()},
              {"pc", board.pc()},
              {"where", board.where()},
              {"load_percent", cpu_load_percent(board)},
              {"idle", board.idle_pc().has_value()},
              {"fault", board.fault() ? nlohmann::json(*board.fault()) : nlohmann::json(nullptr)}};
  const SpiI2s &i2s = board.spi3();
  j["i2s"] = {{"frame_rate_hz", i2s.frame_rate_hz()},
              {"frames", i2s.frames()},
              {"underruns", i2s.underruns()},
              {"first_frame_s",
               i2s.first_frame_time() ? nlohmann::json(to_seconds(*i2s.first_frame_time())) : nlohmann::json(nullptr)}};
  j["dma"] = {{"transfer_complete_events", board.dma1().transfer_complete_events(7)}};
  const Cs43l22 &codec = board.codec();
  j["codec"] = {{"powered", codec.powered()},
                {"headphones_on", codec.headphones_on()},
                {"master_volume_a", codec.master_volume_a()},
                {"master_volume_b", codec.master_volume_b()},
                {"in_reset", codec.in_reset()}};
  // Written settings whose effect the board does not follow: register -> value.
  nlohmann::json unmodelled = nlohmann::json::object();
  // JSON keys must be strings, hence the hex text. Starting from object() makes an empty set come
  // out as {} and not null.
  for (const auto &[r, v] : codec.unmodelled_settings()) unmodelled[hex_byte(r)] = hex_byte(v);
  j["codec"]["unmodelled_settings"] = unmodelled;
  if (const auto p = player(board)) {
    j["player"] = {{"state", p->state},
                   {"sound",
                    {{"channels", p->channels},
                     {"sample_rate_hz", p->sample_rate_hz},
                     {"bits_per_sample", p->bits_per_sample},
                     {"data_bytes", p->data_bytes}}},
                   {"passes", p->passes}};
    if (play) {
      // Empty until a watched call has returned, which becomes null below.
      const auto r = play->result();
      j["player"]["play_call"] = r ? nlohmann::json{{"result", result_name(*r)}, {"sound_refused", sound_refused(*r)}}
                                   : nlohmann::json(nullptr);
    }
  }
  // Set up front so that an empty log gives [] and the key is always there.
  j["errors"] = nlohmann::json::array();
  for (const Error &e : board.error_log())
    j["errors"].push_back({{"text", e.text}, {"count", e.count}, {"first_s", to_seconds(e.first)}});
  return j;
}

std::string report_text(Board &board, const PlayCall *play) {
  const Leds l = leds(board);
  const ClockTree c = board.rcc().clocks();
  // Whole megahertz print without decimals, others with three: 168,000,000 gives "168 MHz" and
  // 42,666,666 gives "42.667 MHz". Its own stream keeps these settings out of the report's.
  auto mhz = [](uint32_t hz) {
    std::ostringstream o;
    o << std::fixed << std::setprecision(hz % 1'000'000 ? 3 : 0) << hz / 1e6 << " MHz";
    return o.str();
  };
  auto lit = [](bool on, const char *name) { return std::string(on ? "[*] " : "[ ] ") + name; };
  std::ostringstream o;
  // std::fixed stays in force for the whole report, as does each precision until the next one, so
  // a line that prints a fraction sets its own precision first.
  o << "virtual time  " << std::fixed << std::setprecision(3) << board.seconds() << " s\n";
  o << "LEDs          " << lit(l.green, "green") << "  " << lit(l.orange, "orange") << "  " << lit(l.red, "red") << "  "
    << lit(l.blue, "blue") << "\n";
  o << "clocks        SYSCLK " << mhz(c.sysclk_hz) << ", HCLK " << mhz(c.hclk_hz) << ", APB1 " << mhz(c.pclk1_hz)
    << ", APB2 " << mhz(c.pclk2_hz) << "\n";
  o << "CPU           " << (board.idle_pc() ? "idle in " : "running in ") << board.where() << ", load "
    << std::setprecision(4) << cpu_load_percent(board) << " % of " << board.cycles() << " cycles\n";
  const SpiI2s &i2s = board.spi3();
  o << "I2S3          " << i2s.frames() << " frames";
  // Rate and start time have a meaning only once there is a first frame; before that the line goes
  // straight on to the underruns.
  if (i2s.first_frame_time()) {
    o << " at " << std::setprecision(2) << i2s.frame_rate_hz() << " Hz from " << std::setprecision(3)
      << to_seconds(*i2s.first_frame_time()) << " s";
  }
  o << ", " << i2s.underruns() << " underruns\n";
  o << "DMA1 stream 7 " << board.dma1().transfer_complete_events(7) << " transfer-complete events\n";
  const Cs43l22 &codec = board.codec();
  // The width applies to one value only and is set again for B, while base, case and fill persist.
  // They are put back at the end, or the decimal numbers further down would print in hex.
  o << "CS43L22       "
    << (codec.in_reset()  ? "in reset"
        : codec.powered() ? "powered up"
                          : "powered down")
    << ", headphones " << (codec.headphones_on() ? "on" : "off") << ", master volume A 0x" << std::hex << std::uppercase
    << std::setfill('0') << std::setw(2) << int(codec.master_volume_a()) << " B 0x" << std::setw(2)
    << int(codec.master_volume_b()) << std::dec << std::nouppercase << std::setfill(' ') << "\n";
  const auto unmodelled = codec.unmodelled_settings();
  if (!unmodelled.empty()) {
    o << "              settings not modelled:";
    for (const auto &[r, v] : unmodelled) o << " " << hex_byte(r) << " = " << hex_byte(v);
    o << "\n";
  }
  if (const auto p = player(board)) {
    o << "player        " << p->state;
    if (play) {
      const auto r = play->result();
      if (!r) {
        o << ", no play call";
      } else if (sound_refused(*r)) {
        o << ", play call refused the sound: " << result_name(*r);
      } else {
        o << ", play call " << result_name(*r);
      }
    }
    o << ", sound " << p->channels << " ch " << p->sample_rate_hz << " Hz " << p->bits_per_sample << "-bit, "
      << p->data_bytes << " bytes, " << std::setprecision(2) << p->passes << " passes\n";
  }
  o << "fault         " << (board.fault() ? *board.fault() : std::string("none")) << "\n";
  for (const Error &e : board.error_log()) {
    o << "error         " << e.text;
    // An error seen once prints its text alone; the count and first time appear from the second
    // occurrence on.
    if (e.count > 1) o << " (" << e.count << " times from " << std::setprecision(6) << to_seconds(e.first) << " s)";
    o << "\n";
  }
  return o.str();
}

}  // namespace vboard
