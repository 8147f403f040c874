// larkspur-vboard run as a user runs it: the application image with the codec
// absent or the crystal slow or dead, and a refused sound, read back from the
// JSON report; the command lines that it refuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "firmware.h"

namespace {

struct FaultRun {
  const char *name;
  const char *options;
  bool green, red;
  uint32_t sysclk_hz;
  bool plays;
};
void PrintTo(const FaultRun &r, std::ostream *os) { *os << r.options; }

class Cli : public ::testing::Test {
 protected:
  // Exit status of the program with these arguments after the image.
  int run(const std::string &options, const std::string &image = "firmware/larkspur.elf") {
    return run_line(larkspur_test::image_path(image) + " --seconds 0.5 --report " + report_path + " " + options);
  }
  // Exit status of the program with exactly these arguments; `output` gets
  // what it printed on both streams.
  int run_line(const std::string &args) {
    const std::string cmd = std::string(LARKSPUR_VBOARD_CLI) + " " + args + " > " + output_path + " 2>&1";
    const int status = std::system(cmd.c_str());
    std::ifstream in(output_path);
    output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  nlohmann::json report() {
    std::ifstream in(report_path);
    EXPECT_TRUE(in) << "no report written";
    return in ? nlohmann::json::parse(in) : nlohmann::json();
  }
  void TearDown() override {
    std::filesystem::remove(report_path);
    std::filesystem::remove(output_path);
  }

  const std::string stem = (std::filesystem::temp_directory_path() / ("larkspur_cli_" + std::to_string(::getpid())));
  const std::string report_path = stem + ".json";
  const std::string output_path = stem + ".out";
  std::string output;
};

class CliFaults : public Cli, public ::testing::WithParamInterface<FaultRun> {};

TEST_P(CliFaults, ReportShowsTheFaultsPath) {
  const FaultRun &r = GetParam();
  ASSERT_EQ(run(r.options), 0);
  const nlohmann::json j = report();
  EXPECT_EQ(j["leds"]["green"], r.green);
  EXPECT_EQ(j["leds"]["red"], r.red);
  EXPECT_EQ(j["leds"]["orange"], false);
  EXPECT_EQ(j["leds"]["blue"], false);
  EXPECT_EQ(j["clocks"]["sysclk_hz"], r.sysclk_hz);
  if (r.plays) {
    EXPECT_NEAR(j["i2s"]["frame_rate_hz"].get<double>(), 15997.02, 0.006);
    EXPECT_GT(j["i2s"]["frames"].get<uint64_t>(), 7000u);
    EXPECT_EQ(j["i2s"]["underruns"], 0);
    // The player's own view: the embedded sound, a fraction of a pass after half a second.
    EXPECT_EQ(j["player"]["state"], "PLAY");
    EXPECT_EQ(j["player"]["sound"]["channels"], 1);
    EXPECT_EQ(j["player"]["sound"]["sample_rate_hz"], 32000);
    EXPECT_EQ(j["player"]["sound"]["data_bytes"], 902792);
    EXPECT_NEAR(j["player"]["passes"].get<double>(),
                2.0 * j["i2s"]["frames"].get<double>() / 451396.0, 1e-9);
    EXPECT_EQ(j["player"]["play_call"], nlohmann::json({{"result", "WAV_OK"}, {"sound_refused", false}}));
  } else {
    EXPECT_EQ(j["i2s"]["frames"], 0);
    EXPECT_EQ(j["player"]["state"], "NO_INIT");
    EXPECT_EQ(j["player"]["play_call"], nullptr) << "no play call";
  }
  EXPECT_TRUE(j["errors"].empty());
}

INSTANTIATE_TEST_SUITE_P(
    Options, CliFaults,
    ::testing::Values(FaultRun{"CodecAbsent", "--codec absent", false, true, 168'000'000, false},
                      FaultRun{"CrystalNever", "--crystal never", true, false, 16'000'000, true},
                      // The set-up reads RCC CR 1,281 times for the crystal.
                      FaultRun{"CrystalLate", "--crystal after:100", true, false, 168'000'000, true},
                      FaultRun{"CrystalTooLate", "--crystal after:2000", true, false, 16'000'000, true}),
    [](const auto &info) { return std::string(info.param.name); });

// The image built with an 8-bit sound: the play call refused it, and the
// report says so beside the player's state.
TEST_F(Cli, ReportSaysThatThePlayCallRefusedTheSound) {
  ASSERT_EQ(run("", "tests/images/larkspur_rejected_sound.elf"), 0);
  const nlohmann::json j = report();
  EXPECT_EQ(j["leds"]["green"], true);
  EXPECT_EQ(j["player"]["state"], "INIT_OK");
  EXPECT_EQ(j["player"]["play_call"], nlohmann::json({{"result", "WAVE_BPS_ERR"}, {"sound_refused", true}}));
  EXPECT_EQ(j["player"]["sound"]["bits_per_sample"], 8);
  EXPECT_NE(output.find("player        INIT_OK, play call refused the sound: WAVE_BPS_ERR"), std::string::npos)
      << output;
}

// --trace takes one value: the image may follow it.
TEST_F(Cli, TraceTakesOneValue) {
  ASSERT_EQ(run_line("--trace i2c " + larkspur_test::image_path("firmware/larkspur.elf") + " --seconds 0.1"), 0)
      << output;
  EXPECT_NE(output.find("\ni2c  "), std::string::npos) << output;
}

// Command lines that the program refuses: a non-zero exit and a message that
// names what is wrong. IMAGE stands for the application image.
struct Refused {
  const char *name;
  const char *args;
  const char *message;
};
void PrintTo(const Refused &r, std::ostream *os) { *os << r.args; }

class CliRefuses : public Cli, public ::testing::WithParamInterface<Refused> {};

TEST_P(CliRefuses, ExitsNonZeroAndSaysWhy) {
  std::string args = GetParam().args;
  const auto at = args.find("IMAGE");
  if (at != std::string::npos) args.replace(at, 5, larkspur_test::image_path("firmware/larkspur.elf"));
  EXPECT_NE(run_line(args), 0);
  EXPECT_NE(output.find(GetParam().message), std::string::npos) << output;
}

constexpr const char *kSecondsRange = "--seconds: expected a number of seconds above 0 and at most 9000000, got ";

INSTANTIATE_TEST_SUITE_P(
    CommandLines, CliRefuses,
    ::testing::Values(
        Refused{"CodecPresent", "IMAGE --codec present", "--codec: present not in {absent}"},
        Refused{"CrystalSometimes", "IMAGE --crystal sometimes", "expected never or after:N, got sometimes"},
        Refused{"CrystalAfterNothing", "IMAGE --crystal after:", "expected never or after:N, got after:"},
        Refused{"CrystalAfterZero", "IMAGE --crystal after:0", "expected never or after:N, got after:0"},
        Refused{"CrystalAfterNegative", "IMAGE --crystal after:-3", "expected never or after:N, got after:-3"},
        Refused{"SecondsNan", "IMAGE --seconds nan", kSecondsRange},
        Refused{"SecondsInfinite", "IMAGE --seconds inf", kSecondsRange},
        Refused{"SecondsZero", "IMAGE --seconds 0", kSecondsRange},
        Refused{"SecondsNegative", "IMAGE --seconds -1", kSecondsRange},
        // From about 9.2 million seconds on the picosecond clock would overflow.
        Refused{"SecondsBeyondTheClock", "IMAGE --seconds 9.3e6", kSecondsRange},
        Refused{"SecondsNotANumber", "IMAGE --seconds soon", kSecondsRange},
        Refused{"TraceOfAnotherBus", "IMAGE --trace spi", "--trace: spi not in {i2c}"},
        Refused{"TraceTwice", "IMAGE --trace i2c --trace i2c", "--trace: At Most 1"},
        Refused{"NoImage", "--seconds 1", "image is required"},
        Refused{"ImageMissing", "no_such_image.elf", "File does not exist: no_such_image.elf"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
