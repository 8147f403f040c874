// larkspur-vboard run as a user runs it: its fault options on the application
// image (the codec absent, the crystal slow or dead) and a refused sound, read
// back from the JSON report, its audio outputs, and the command lines and
// outputs it refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "firmware.h"
#include "vboard/board.h"
#include "wav_file.h"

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
    // The sound's 451,396 samples go out two a frame from the end of the boot
    // to the end of the run. The boot makes 27 verified codec writes of about
    // 0.67 ms each on the 100 kHz bus, and is over within 40 ms.
    const double samples_a_second = 2 * 15997.02;
    EXPECT_GT(j["player"]["passes"].get<double>(), (0.5 - 0.040) * samples_a_second / 451396);
    EXPECT_LT(j["player"]["passes"].get<double>(), (0.5 - 0.018) * samples_a_second / 451396);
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

// A directory of its own for each run, holding a copy of the image, a hard
// link to it, a file and a symbolic link to that file.
class CliOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "larkspur_cli_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    std::filesystem::copy_file(larkspur_test::image_path("firmware/larkspur.elf"), dir + "/image.elf");
    std::filesystem::create_hard_link(dir + "/image.elf", dir + "/image_link.elf");
    std::ofstream(dir + "/file") << "kept";
    std::filesystem::permissions(dir + "/file", std::filesystem::perms(0640));
    std::filesystem::create_symlink("file", dir + "/link");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // `text` with {image} standing for the image's copy and {dir} for the
  // run's directory.
  std::string in_dir(std::string text) const {
    for (size_t at; (at = text.find("{image}")) != std::string::npos;) text.replace(at, 7, dir + "/image.elf");
    for (size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
    return text;
  }
  // Exit status of the program with these arguments, `shell` coming first;
  // what it printed lands in out and err.
  int run(const std::string &args, const std::string &shell = "") {
    const std::string cmd = shell + " " + LARKSPUR_VBOARD_CLI + " " + in_dir(args) + " >" + dir + ".out 2>" + dir +
                            ".err";
    const int status = std::system(cmd.c_str());
    out = slurp(dir + ".out");
    err = slurp(dir + ".err");
    std::filesystem::remove(dir + ".out");
    std::filesystem::remove(dir + ".err");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir, out, err;
};

// The image's audio as the board makes it: each file exactly what the same
// run keeps in memory, an existing file replaced through its link with its
// permissions, and nothing else left in the directory.
TEST_F(CliOutputs, WritesTheRunsAudioAndReport) {
  ASSERT_EQ(
      run("{image} --seconds 0.5 --report {dir}/link --i2s-out {dir}/i2s.wav --headphones-out {dir}/headphones.wav"), 0)
      << err;
  EXPECT_EQ(files(),
            (std::vector<std::string>{"file", "headphones.wav", "i2s.wav", "image.elf", "image_link.elf", "link"}));
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/link"));
  EXPECT_EQ(std::filesystem::status(dir + "/file").permissions(), std::filesystem::perms(0640));
  EXPECT_EQ(nlohmann::json::parse(slurp(dir + "/file"))["leds"]["green"], true);

  vboard::Board board(dir + "/image.elf");
  board.set_stack_guard(true);
  board.run_for(0.5);
  const std::vector<uint16_t> &slots = board.spi3().slots();
  const std::vector<int16_t> heard = board.codec().headphones(board.spi3());
  const larkspur_test::WavFile i2s = larkspur_test::read_wav(dir + "/i2s.wav"),
                               headphones = larkspur_test::read_wav(dir + "/headphones.wav");
  for (const auto *wav : {&i2s, &headphones}) {
    ASSERT_TRUE(wav->opened);
    EXPECT_EQ(wav->rate, 15997);
    EXPECT_EQ(wav->channels, 2);
    EXPECT_EQ(wav->format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  }
  ASSERT_GT(heard.size(), 10000u);
  EXPECT_EQ(std::vector<uint16_t>(i2s.samples.begin(), i2s.samples.end()),
            std::vector<uint16_t>(slots.begin(), slots.begin() + static_cast<ptrdiff_t>(heard.size())));
  EXPECT_EQ(headphones.samples, heard);
}

// --trace takes one value: the image may follow it.
TEST_F(Cli, TraceTakesOneValue) {
  ASSERT_EQ(run_line("--trace i2c " + larkspur_test::image_path("firmware/larkspur.elf") + " --seconds 0.1"), 0)
      << output;
  EXPECT_NE(output.find("\ni2c  "), std::string::npos) << output;
}

// The command line's failures: a non-zero exit and a message that names what
// is wrong, and nothing left behind. Command lines it refuses, two outputs
// that are one file and an output that is the image are refused before the
// run; an output that cannot be written whole fails the run with the file and
// the reason.
struct Failure {
  const char *name;
  const char *args;        // {image} is the image's copy, {dir} the run's directory
  const char *message;     // part of what it says, {dir} as in args
  bool before_run;         // refused before anything runs: no report text
  const char *shell = "";  // comes first: a limit for the process
};
void PrintTo(const Failure &f, std::ostream *os) { *os << f.args; }

class CliFailure : public CliOutputs, public ::testing::WithParamInterface<Failure> {};

TEST_P(CliFailure, ExitsNonZeroSaysWhyAndLeavesNothingBehind) {
  const Failure &f = GetParam();
  EXPECT_NE(run(f.args, f.shell), 0);
  EXPECT_NE(err.find(in_dir(f.message)), std::string::npos) << err;
  if (f.before_run) {
    EXPECT_EQ(out, "");
  }
  EXPECT_EQ(files(), (std::vector<std::string>{"file", "image.elf", "image_link.elf", "link"}));
  EXPECT_EQ(slurp(dir + "/file"), "kept");
  EXPECT_EQ(slurp(dir + "/image.elf"), slurp(larkspur_test::image_path("firmware/larkspur.elf")));
}

constexpr const char *kSecondsRange = "--seconds: expected a number of seconds above 0 and at most 9000000, got ";

INSTANTIATE_TEST_SUITE_P(
    Failures, CliFailure,
    ::testing::Values(
        Failure{"CodecPresent", "{image} --codec present", "--codec: present not in {absent}", true},
        Failure{"CrystalSometimes", "{image} --crystal sometimes", "expected never or after:N, got sometimes", true},
        Failure{"CrystalAfterNothing", "{image} --crystal after:", "expected never or after:N, got after:", true},
        Failure{"CrystalAfterZero", "{image} --crystal after:0", "expected never or after:N, got after:0", true},
        Failure{"CrystalAfterNegative", "{image} --crystal after:-3", "expected never or after:N, got after:-3", true},
        Failure{"SecondsNan", "{image} --seconds nan", kSecondsRange, true},
        Failure{"SecondsInfinite", "{image} --seconds inf", kSecondsRange, true},
        Failure{"SecondsZero", "{image} --seconds 0", kSecondsRange, true},
        Failure{"SecondsNegative", "{image} --seconds -1", kSecondsRange, true},
        // From about 9.2 million seconds on the picosecond clock would overflow.
        Failure{"SecondsBeyondTheClock", "{image} --seconds 9.3e6", kSecondsRange, true},
        Failure{"SecondsNotANumber", "{image} --seconds soon", kSecondsRange, true},
        Failure{"TraceOfAnotherBus", "{image} --trace spi", "--trace: spi not in {i2c}", true},
        Failure{"TraceTwice", "{image} --trace i2c --trace i2c", "--trace: At Most 1", true},
        Failure{"NoImage", "--seconds 1", "image is required", true},
        Failure{"ImageMissing", "no_such_image.elf", "File does not exist: no_such_image.elf", true},
        Failure{"ReportIntoAMissingDirectory", "{image} --seconds 0.3 --report {dir}/missing/r.json",
                "cannot write {dir}/missing/r.json: cannot make a file in {dir}/missing: No such file or directory",
                true},
        Failure{"ReportOntoADirectory", "{image} --seconds 0.3 --report {dir}", "cannot write {dir}: Is a directory",
                true},
        Failure{"ReportBelowAFile", "{image} --seconds 0.3 --report {dir}/file/r.json",
                "cannot write {dir}/file/r.json: Not a directory", true},
        Failure{"ReportWhereNoFileCanBeMade", "{image} --seconds 0.3 --report /proc/version",
                "cannot write /proc/version: cannot make a file in /proc", true},
        Failure{"ReportOntoAFullDevice", "{image} --seconds 0.3 --report /dev/full",
                "cannot write /dev/full: No space left on device", false},
        Failure{"I2sOutOntoAFullDevice", "{image} --seconds 0.3 --i2s-out /dev/full",
                "cannot write /dev/full: No space left on device", false},
        Failure{"HeadphonesOutIntoAMissingDirectory", "{image} --seconds 0.3 --headphones-out {dir}/missing/h.wav",
                "cannot write {dir}/missing/h.wav: cannot make a file in {dir}/missing", true},
        Failure{"WavCutByTheFileSizeLimit", "{image} --seconds 0.3 --headphones-out {dir}/h.wav --i2s-out {dir}/i.wav",
                "cannot write {dir}/h.wav: File too large", false, "trap \"\" XFSZ; ulimit -f 16;"},
        Failure{"TwoOutputsOneFile", "{image} --seconds 0.3 --i2s-out {dir}/a.wav --headphones-out {dir}/./a.wav",
                "--i2s-out and --headphones-out name the same file", true},
        Failure{"TwoOutputsOneFileThroughALink", "{image} --seconds 0.3 --report {dir}/file --i2s-out {dir}/link",
                "--report and --i2s-out name the same file", true},
        Failure{"ReportIsTheImage", "{image} --seconds 0.3 --report {dir}/image_link.elf",
                "--report names the image itself", true},
        Failure{"WavIsTheImage", "{image} --seconds 0.3 --i2s-out {dir}/../$(basename {dir})/image.elf",
                "--i2s-out names the image itself", true}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
