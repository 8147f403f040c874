// larkspur-vboard: runs a firmware image on the virtual board and reports
// what the board did.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <fstream>
#include <iomanip>
#include <iostream>

#include "vboard/board.h"
#include "vboard/report.h"
#include "vboard/wav_out.h"

int main(int argc, char **argv) {
  CLI::App app{"Runs a firmware image on the virtual board"};
  std::string image;
  double seconds = 1.0;
  std::string report_path;
  std::string i2s_out;
  app.add_option("image", image, "Firmware image (.elf)")->required()->check(CLI::ExistingFile);
  app.add_option("--seconds", seconds, "Virtual time to run, in seconds")->check(CLI::PositiveNumber);
  app.add_option("--report", report_path, "Write the report as JSON to this file");
  std::vector<std::string> traces;
  app.add_option("--trace", traces, "Print a bus history after the run (i2c: the I2C1 bus)")
      ->check(CLI::IsMember({"i2c"}));
  app.add_option("--i2s-out", i2s_out, "Write the I2S3 frames as sent to this WAV file");
  CLI11_PARSE(app, argc, argv);

  try {
    vboard::Board board(image);
    // Images with the board's start-up code have a main stack to guard.
    if (board.image().find("pulStack")) board.set_stack_guard(true);
    board.spi3().record = !i2s_out.empty();
    const vboard::Stop stop = board.run_for(seconds);
    std::cout << vboard::report_text(board);
    if (std::find(traces.begin(), traces.end(), "i2c") != traces.end()) {
      for (const auto &e : board.i2c1().history())
        std::cout << "i2c  " << std::fixed << std::setprecision(6) << vboard::to_seconds(e.time) << " s  "
                  << vboard::to_string(e) << "\n";
    }
    if (!report_path.empty()) {
      std::ofstream out(report_path);
      out << vboard::report_json(board).dump(2) << "\n";
    }
    if (!i2s_out.empty()) {
      if (board.spi3().frames() != 0) {
        vboard::write_i2s_wav(board, i2s_out);
      } else {
        std::cerr << "larkspur-vboard: I2S3 sent no frames; " << i2s_out << " not written\n";
      }
    }
    const bool ok = (stop == vboard::Stop::kDeadline || stop == vboard::Stop::kIdleForever) && !board.fault() &&
                    board.errors().empty();
    return ok ? 0 : 1;
  } catch (const std::exception &e) {
    std::cerr << "larkspur-vboard: " << e.what() << "\n";
    return 2;
  }
}
