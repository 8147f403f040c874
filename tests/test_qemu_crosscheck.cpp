// The board's set-up checked on a second emulator that nobody here wrote, so
// that the firmware and our own models cannot share one misunderstanding
// unseen. Its STM32F405 machine leaves RCC, PWR, the flash interface and GPIO
// unimplemented: reads return 0 (so the crystal never starts there), writes
// are dropped, and `-d unimp` logs each access. The log of the start image
// must show the same traffic that the virtual board shows, against the same
// expectations.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "board_traffic.h"
#include "firmware.h"
#include "registers.h"
#include "vboard/board.h"

extern char **environ;

using larkspur_test::Access;
using larkspur_test::check_traffic;
using larkspur_test::Step;
using vboard::Board;

namespace {

namespace flash = larkspur_test::flash;
namespace gpio = larkspur_test::gpio;
namespace pwr = larkspur_test::pwr;
namespace rcc = larkspur_test::rcc;

const char *const kImage = "tests/images/board_start_image.elf";

// SystemInit with a crystal that never starts, then ZQ_Led_Init.
std::vector<Step> start_image_traffic() {
  return larkspur_test::system_init_traffic(larkspur_test::kCrystalNever) +
         larkspur_test::led_init_traffic(larkspur_test::kLedTable);
}

// The names under which the emulator logs its unimplemented devices.
struct Device {
  const char *name;
  uint32_t base;
};
constexpr Device kDevices[] = {
    {"RCC", rcc::kBase},        {"PWR", pwr::kBase},        {"Flash Int", flash::kBase}, {"GPIOA", gpio::base('A')},
    {"GPIOB", gpio::base('B')}, {"GPIOC", gpio::base('C')}, {"GPIOD", gpio::base('D')},  {"GPIOE", gpio::base('E')},
    {"GPIOF", gpio::base('F')}, {"GPIOG", gpio::base('G')}, {"GPIOH", gpio::base('H')},  {"GPIOI", gpio::base('I')},
};

struct Log {
  std::vector<Access> accesses;
  std::vector<std::string> other;  // lines that are not a device access we know
};

// Complete lines only: the emulator may be in the middle of writing one.
Log parse(const std::string &text) {
  static const std::regex line(
      R"(^(.+): unimplemented device (read|write) +\(size (\d), offset 0x([0-9a-fA-F]+)(?:, value 0x([0-9a-fA-F]+))?\)$)");
  Log log;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) {
    if (in.eof()) break;
    std::smatch m;
    const Device *dev = nullptr;
    if (std::regex_match(l, m, line))
      for (const Device &d : kDevices)
        if (m[1] == d.name) dev = &d;
    if (!dev) {
      log.other.push_back(l);
      continue;
    }
    const bool write = m[2] == "write";
    log.accesses.push_back({dev->base + static_cast<uint32_t>(std::stoul(m[4], nullptr, 16)),
                            static_cast<uint8_t>(std::stoul(m[3])), write,
                            write ? static_cast<uint32_t>(std::stoul(m[5], nullptr, 16)) : 0u});
  }
  return log;
}

std::string slurp(const std::string &path) {
  std::ifstream f(path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The emulator under `timeout`, which bounds its life whatever happens here;
// the destructor ends it earlier (timeout passes the signal on).
class Emulator {
 public:
  Emulator(const std::string &elf, const std::string &log, const std::string &output) {
    const std::vector<std::string> args = {LARKSPUR_TIMEOUT,
                                           "--kill-after=2",
                                           "20",
                                           LARKSPUR_QEMU,
                                           "-M",
                                           "netduinoplus2",
                                           "-display",
                                           "none",
                                           "-monitor",
                                           "none",
                                           "-serial",
                                           "null",
                                           "-kernel",
                                           elf,
                                           "-d",
                                           "unimp",
                                           "-D",
                                           log};
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Emulator() { stop(); }
  Emulator(const Emulator &) = delete;
  Emulator &operator=(const Emulator &) = delete;

  bool started() const { return pid_ > 0; }
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
    return pid_ > 0;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

TEST(SecondEmulator, LogsTheSameSetUpTrafficAsTheVirtualBoard) {
  const std::string log_path = std::string(LARKSPUR_TEST_OUTPUT_DIR) + "/qemu_board_start.log";
  const std::string out_path = std::string(LARKSPUR_TEST_OUTPUT_DIR) + "/qemu_board_start.out";
  std::remove(log_path.c_str());
  const std::vector<Step> expected = larkspur_test::without_core_registers(start_image_traffic());

  Emulator emulator(larkspur_test::image_path(kImage), log_path, out_path);
  ASSERT_TRUE(emulator.started());
  // The image idles for ever after its set-up. Watch the log until it holds
  // the whole set-up (then a little longer, for anything that should not
  // follow), or until it has stopped growing for a while.
  using Clock = std::chrono::steady_clock;
  const auto give_up = Clock::now() + std::chrono::seconds(15);
  auto last_growth = Clock::now();
  size_t last_size = 0;
  while (emulator.running() && Clock::now() < give_up) {
    const std::string text = slurp(log_path);
    if (check_traffic(parse(text).accesses, expected).empty()) break;
    if (text.size() != last_size) {
      last_size = text.size();
      last_growth = Clock::now();
    } else if (last_size > 0 && Clock::now() - last_growth > std::chrono::seconds(2)) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  emulator.stop();

  const Log log = parse(slurp(log_path));
  std::string other;
  for (const auto &l : log.other) other += "\n  " + l;
  EXPECT_EQ(check_traffic(log.accesses, expected), "")
      << log.accesses.size() << " accesses in " << log_path << "; emulator output:\n"
      << slurp(out_path) << "other log lines:" << other;
}

// The twin on the virtual board, with the crystal failed as it is there.
TEST(SecondEmulator, VirtualBoardShowsTheSameTrafficIncludingTheVectorTable) {
  Board board{larkspur_test::image_path(kImage)};
  board.rcc().hse_startup = vboard::StartUp::never();
  board.set_bus_trace(true);
  const vboard::Stop stop = board.run_for(0.05);
  EXPECT_TRUE(stop == vboard::Stop::kDeadline || stop == vboard::Stop::kIdleForever) << vboard::to_string(stop);
  EXPECT_EQ(check_traffic(larkspur_test::as_accesses(board.bus_trace()), start_image_traffic()), "");
  EXPECT_TRUE(board.errors().empty());
}

}  // namespace
