// larkspur-vboard: runs a firmware image on the virtual board and reports
// what the board did.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iomanip>
#include <iostream>
#include <optional>

#include "output_file.h"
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
    // Before anything runs: the outputs are distinct files and can be made.
    larkspur_cli::refuse_shared_files(
        image, {{"--report", report_path}, {"--i2s-out", i2s_out}, {"--headphones-out", headphones_out}});
    std::optional<larkspur_cli::OutputFile> report_file, i2s_file, headphones_file;
    if (!report_path.empty()) report_file.emplace(report_path);
    if (!i2s_out.empty()) i2s_file.emplace(i2s_out);
    if (!headphones_out.empty()) headphones_file.emplace(headphones_out);

    vboard::Board board(image);
    // Images with the board's start-up code have a main stack to guard.
    if (board.image().find("pulStack")) board.set_stack_guard(true);
    // The audio outputs stream as the frames leave; nothing keeps them.
    board.spi3().record = false;
    board.codec().absent = codec == "absent";
    if (!crystal.empty()) board.rcc().hse_startup = *crystal_startup(crystal);
    const vboard::Time until = vboard::from_seconds(seconds);
    std::optional<vboard::WavOut> i2s_wav, headphones_wav;
    if (i2s_file) i2s_wav.emplace(board, vboard::WavOut::Signal::kI2s, i2s_file->fd(), i2s_out, until);
    if (headphones_file)
      headphones_wav.emplace(board, vboard::WavOut::Signal::kHeadphones, headphones_file->fd(), headphones_out, until);
    vboard::PlayCall play_call(board);
    const vboard::Stop stop = board.run_for(seconds);
    std::cout << vboard::report_text(board, &play_call);
    if (trace == "i2c") {
      for (const auto &e : board.i2c1().history())
        std::cout << "i2c  " << std::fixed << std::setprecision(6) << vboard::to_seconds(e.time) << " s  "
                  << vboard::to_string(e) << "\n";
    }
    // Each output is whole in its place, or not there and said so.
    bool written = true;
    const auto complete = [&](const std::function<bool()> &write, larkspur_cli::OutputFile &file) {
      try {
        if (write()) {
          file.commit();
        } else {
          file.discard();
          std::cerr << "larkspur-vboard: I2S3 sent no frames; " << file.path() << " not written\n";
        }
      } catch (const std::runtime_error &e) {
        file.discard();
        std::cerr << "larkspur-vboard: " << e.what() << "\n";
        written = false;
      }
    };
    if (report_file)
      complete(
          [&] {
            report_file->write(vboard::report_json(board, &play_call).dump(2) + "\n");
            return true;
          },
          *report_file);
    if (i2s_wav) complete([&] { return i2s_wav->finish(); }, *i2s_file);
    if (headphones_wav) complete([&] { return headphones_wav->finish(); }, *headphones_file);
    if (!written) return 2;
    const bool ok = (stop == vboard::Stop::kDeadline || stop == vboard::Stop::kIdleForever) && !board.fault() &&
                    board.errors().empty();
    return ok ? 0 : 1;
  } catch (const std::exception &e) {
    std::cerr << "larkspur-vboard: " << e.what() << "\n";
    return 2;
  }
}
