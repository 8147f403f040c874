// larkspur-vboard: runs a firmware image on the virtual board and reports
// what the board did.
#include <CLI/CLI.hpp>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <optional>

#include "vboard/board.h"
#include "vboard/report.h"
#include "vboard/wav_out.h"

namespace {

// "never", or "after:N" with N the reads of RCC CR that the crystal needs to show ready.
std::optional<vboard::StartUp> crystal_startup(const std::string &s) {
  if (s == "never") return vboard::StartUp::never();
  const std::string prefix = "after:";
  if (s.rfind(prefix, 0) != 0) return std::nullopt;
  const std::string n = s.substr(prefix.size());
  if (n.empty() || n.size() > 9 || n.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const uint32_t polls = static_cast<uint32_t>(std::stoul(n));
  if (polls == 0) return std::nullopt;
  return vboard::StartUp::after(polls);
}

// The longest run that the virtual clock holds: picoseconds in 63 bits reach
// 9.2 million seconds, and the events behind a run's end need room too.
constexpr uint32_t kMaxSeconds = 9'000'000;
const std::string kSecondsRange = "above 0 and at most " + std::to_string(kMaxSeconds);

// Above 0 and at most kMaxSeconds; NaN is neither.
std::string check_seconds(const std::string &s) {
  char *end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || *end != '\0' || !(v > 0 && v <= kMaxSeconds))
    return "expected a number of seconds " + kSecondsRange + ", got " + s;
  return {};
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"Runs a firmware image on the virtual board"};
  std::string image;
  double seconds = 1.0;
  std::string report_path;
  std::string i2s_out;
  std::string headphones_out;
  app.add_option("image", image, "Firmware image (.elf)")->required()->check(CLI::ExistingFile);
  app.add_option("--seconds", seconds, "Virtual time to run, in seconds (" + kSecondsRange + ")")
      ->check(CLI::Validator(check_seconds, "SECONDS"));
  app.add_option("--report", report_path, "Write the report as JSON to this file");
  std::string trace;
  app.add_option("--trace", trace, "Print a bus history after the run (i2c: the I2C1 bus)")
      ->check(CLI::IsMember({"i2c"}));
  app.add_option("--i2s-out", i2s_out, "Write the I2S3 frames as sent to this WAV file");
  std::string codec;
  app.add_option("--codec", codec, "Codec fault: absent (nothing answers at its bus address)")
      ->check(CLI::IsMember({"absent"}));
  std::string crystal;
  app.add_option("--crystal", crystal, "Crystal start-up: never, or after:N reads of RCC CR (N from 1)")
      ->check(CLI::Validator(
          [](std::string &s) { return crystal_startup(s) ? std::string() : "expected never or after:N, got " + s; },
          "never|after:N"));
  app.add_option("--headphones-out", headphones_out,
                 "Write what the codec puts out on the headphones to this WAV file");
  CLI11_PARSE(app, argc, argv);

  try {
    vboard::Board board(image);
    // Images with the board's start-up code have a main stack to guard.
    if (board.image().find("pulStack")) board.set_stack_guard(true);
    board.spi3().record = !i2s_out.empty() || !headphones_out.empty();
    board.codec().absent = codec == "absent";
    if (!crystal.empty()) board.rcc().hse_startup = *crystal_startup(crystal);
    vboard::PlayCall play_call(board);
    const vboard::Stop stop = board.run_until(play_call.condition(), seconds);
    std::cout << vboard::report_text(board, &play_call);
    if (trace == "i2c") {
      for (const auto &e : board.i2c1().history())
        std::cout << "i2c  " << std::fixed << std::setprecision(6) << vboard::to_seconds(e.time) << " s  "
                  << vboard::to_string(e) << "\n";
    }
    if (!report_path.empty()) {
      std::ofstream out(report_path);
      out << vboard::report_json(board, &play_call).dump(2) << "\n";
    }
    const auto write_audio = [&](const std::string &path, void (*writer)(vboard::Board &, const std::string &)) {
      if (path.empty()) return;
      if (board.spi3().frames() != 0) {
        writer(board, path);
      } else {
        std::cerr << "larkspur-vboard: I2S3 sent no frames; " << path << " not written\n";
      }
    };
    write_audio(i2s_out, vboard::write_i2s_wav);
    write_audio(headphones_out, vboard::write_headphones_wav);
    const bool ok = (stop == vboard::Stop::kDeadline || stop == vboard::Stop::kIdleForever) && !board.fault() &&
                    board.errors().empty();
    return ok ? 0 : 1;
  } catch (const std::exception &e) {
    std::cerr << "larkspur-vboard: " << e.what() << "\n";
    return 2;
  }
}
