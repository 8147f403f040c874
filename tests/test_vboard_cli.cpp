// larkspur-vboard's fault options, run as a user runs them: the application
// image with the codec absent or the crystal slow or dead, read back from the
// JSON report.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
  int run(const std::string &options) {
    const std::string cmd = std::string(LARKSPUR_VBOARD_CLI) + " " +
                            larkspur_test::image_path("firmware/larkspur.elf") + " --seconds 0.5 --report " +
                            report_path + " " + options + " > /dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void TearDown() override { std::filesystem::remove(report_path); }

  const std::string report_path =
      (std::filesystem::temp_directory_path() / ("larkspur_cli_" + std::to_string(::getpid()) + ".json")).string();
};

class CliFaults : public Cli, public ::testing::WithParamInterface<FaultRun> {};

TEST_P(CliFaults, ReportShowsTheFaultsPath) {
  const FaultRun &r = GetParam();
  ASSERT_EQ(run(r.options), 0);
  std::ifstream in(report_path);
  ASSERT_TRUE(in) << "no report written";
  const nlohmann::json j = nlohmann::json::parse(in);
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
    // The sound's 451,396 samples go out two a frame from the end of the boot
    // to the end of the run. The boot makes 27 verified codec writes of about
    // 0.67 ms each on the 100 kHz bus, and is over within 40 ms.
    const double samples_a_second = 2 * 15997.02;
    EXPECT_GT(j["player"]["passes"].get<double>(), (0.5 - 0.040) * samples_a_second / 451396);
    EXPECT_LT(j["player"]["passes"].get<double>(), (0.5 - 0.018) * samples_a_second / 451396);
  } else {
    EXPECT_EQ(j["i2s"]["frames"], 0);
    EXPECT_EQ(j["player"]["state"], "NO_INIT");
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

TEST_F(Cli, RefusesFaultSettingsItDoesNotKnow) {
  for (const char *bad :
       {"--codec present", "--crystal sometimes", "--crystal after:", "--crystal after:0", "--crystal after:-3"})
    EXPECT_NE(run(bad), 0) << bad;
}

}  // namespace
