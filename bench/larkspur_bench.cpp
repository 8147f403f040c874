// larkspur-bench: measures the virtual board and the firmware image on it,
// prints one table of the figures and writes it as Markdown. Every figure
// comes from this run: speeds from the wall clock around the board's runs,
// the firmware's cost and latencies from the board's cycle counts, pin and
// bus histories, footprint from the image's sections, and the stack's
// high-water mark from a painted stack.
#include <fcntl.h>
#include <gelf.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "fault_campaign.h"
#include "vboard/board.h"

// Gathers figures as rows of text in main, then joins them into one Markdown table for standard
// output and, on request, a file. Peak memory comes first, from child processes. One board then
// boots and plays with exception hooks attached and its stack painted; a second repeats that
// virtual time with the idle skip off, and both are kept until their stacks have been scanned. The
// comparisons with the shortcuts off use boards of their own, so they leave those two untouched. A
// run that does not end as expected throws and ends the program with status 1, while a missed goal
// only changes the text of its row.
extern char **environ;

namespace {

using larkspur_test::in_main_idle_loop;
using vboard::Board;
using vboard::Stop;

// Exception numbers count the 16 system entries of the vector table first, so interrupt 47 is
// exception 63, which is also its index in g_pfnVectors.
constexpr int kTransferCompleteExc = 16 + 47;  // DMA1 stream 7
// Two paints, one for each run: a word stored with the value of one is seen by the other.
constexpr uint32_t kPaint[2] = {0x5AFE'C0DEu, 0xA501'3FE1u};
// 6,144 bytes, compared with code and constants after the sound table has been taken off.
constexpr uint32_t kCodeGoal = 6 * 1024;
// The speed goal is a ratio of virtual to wall time. The load goal is in percent, not a fraction,
// to match the factor of 100 where the load is computed.
constexpr double kSpeedGoal = 200, kLoadGoal = 0.01;
// In KiB, the unit Linux uses for ru_maxrss, so the two compare without conversion: 32,768 KiB is
// 32 MiB.
constexpr uint64_t kMemoryGoalKib = 32 * 1024;

// Takes a callable so that only the run itself lies between the two clock readings. The steady
// clock does not jump when the system time is adjusted. Callers hand their results out through
// captured variables.
double wall(const std::function<void()> &run) {
  const auto t0 = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Section sizes of the image, by name.
std::map<std::string, uint64_t> section_sizes(const std::string &path) {
  // Callers look sections up with operator[], so a name the image lacks reads as 0 bytes.
  std::map<std::string, uint64_t> sizes;
  // libelf requires this version handshake before its other calls.
  if (elf_version(EV_CURRENT) == EV_NONE) throw std::runtime_error("libelf");
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  Elf *elf = elf_begin(fd, ELF_C_READ, nullptr);
  size_t names = 0;
  // Section headers hold only offsets for their names; this finds the string table that those
  // offsets refer to.
  if (!elf || elf_getshdrstrndx(elf, &names) != 0) throw std::runtime_error(path + " is not an ELF file");
  // Passing null asks for the first section, and null comes back after the last one.
  for (Elf_Scn *scn = nullptr; (scn = elf_nextscn(elf, scn)) != nullptr;) {
    GElf_Shdr sh;
    // The key copies the name, which matters because libelf's own string goes away with elf_end.
    // Sections of the same name overwrite each other, the last one staying. For .bss the size is
    // the memory it takes, although the file holds no bytes for it.
    if (gelf_getshdr(scn, &sh)) sizes[elf_strptr(elf, names, sh.sh_name)] = sh.sh_size;
  }
  elf_end(elf);
  close(fd);
  return sizes;
}

// Uses the first "model name" line and skips the colon and the space after it. If the file cannot
// be opened or has no such line, the loop ends and the fallback is returned.
std::string cpu_model() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "unknown CPU";
}

// The date is in UTC, so near midnight it can differ from the local one. Its ten characters and
// the terminator fit the buffer.
std::string today() {
  const std::time_t t = std::time(nullptr);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", std::gmtime(&t));
  return buf;
}

// Rounds for display only: 0.004567 with 5 digits gives "0.00457". With 0 digits it also forms the
// --seconds argument of the child runs, 1800.0 becoming "1800".
std::string fixed(double v, int digits) {
  std::ostringstream o;
  o << std::fixed << std::setprecision(digits) << v;
  return o.str();
}

// 12345 -> "12,345"
std::string grouped(uint64_t v) {
  std::string s = std::to_string(v);
  // Works from the right so that the positions still to come do not shift: 1234567 takes a comma
  // at 4, then at 1, giving "1,234,567". Stopping above 0 keeps "123" from getting a leading
  // comma.
  for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<size_t>(i), ",");
  return s;
}

// Produces text only; the exit status does not depend on it.
std::string goal(bool met, const std::string &what) { return what + (met ? ": met" : ": NOT met"); }

// Turns a run that ended the wrong way into an exception carrying the core's position and the
// errors the board collected. main prints it and returns 1, so no table is made from a failed run.
void require(bool ok, const std::string &what, Board &b) {
  if (ok) return;
  std::string why = what + "; core at " + b.where();
  for (const auto &e : b.errors()) why += "; " + e;
  throw std::runtime_error(why);
}

// Time spent in exception handlers, from entry to return, per exception.
struct HandlerCost {
  // Counts and cycles only grow, so a caller gets the share of one phase by subtracting an earlier
  // copy. The maximum cannot be split that way and covers everything since attach.
  struct Tally {
    uint64_t count = 0, cycles = 0, max = 0;
  };
  std::map<int, Tally> by_exception;
  // Used as a stack: a nested exception returns before the one it interrupted, so the last entry
  // belongs to the handler now returning.
  std::vector<uint64_t> entered;  // busy cycles at each open entry

  // The hooks keep pointers to this object and to the board, so both must stay in place for as
  // long as the board runs.
  void attach(Board &b) {
    b.on_exception_entry = [this, &b](int) { entered.push_back(b.busy_cycles()); };
    b.on_exception_return = [this, &b](int exc) {
      const uint64_t spent = b.busy_cycles() - entered.back();
      entered.pop_back();
      // The first return of an exception creates its tally with zeros.
      Tally &t = by_exception[exc];
      ++t.count;
      t.cycles += spent;
      t.max = std::max(t.max, spent);
    };
  }
  uint64_t total_cycles() const {
    uint64_t n = 0;
    for (const auto &[exc, t] : by_exception) n += t.cycles;
    return n;
  }
};

// Must come before the board runs, as it overwrites the whole stack. The paint survives the boot
// because the reset handler neither copies nor clears the stack's section.
void paint_stack(Board &b, uint32_t paint) {
  const vboard::Symbol &stack = b.image().symbol("pulStack");
  for (uint32_t a = stack.addr; a < stack.addr + stack.size; a += 4) b.write32(a, paint);
}

// Bytes from the deepest word that lost its paint to the stack's top.
uint32_t stack_used(Board &b, uint32_t paint) {
  const vboard::Symbol &stack = b.image().symbol("pulStack");
  // The stack grows downwards, so the scan starts at the lowest address and the first changed word
  // is the deepest one written. With 2,048 bytes and the first change at offset 1,900, the result
  // is 148. An untouched stack falls through to 0.
  for (uint32_t a = stack.addr; a < stack.addr + stack.size; a += 4)
    if (b.read32(a) != paint) return stack.addr + stack.size - a;
  return 0;
}

// Peak resident memory in KiB of one run of the command-line program, which
// must succeed; what it prints goes to /dev/null.
uint64_t peak_memory_kib(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  std::string line;
  for (const auto &a : args) {
    // The pointers refer to the caller's strings, which must outlive the spawn. The cast is needed
    // because posix_spawn takes non-const pointers, though it does not modify the strings.
    argv.push_back(const_cast<char *>(a.c_str()));
    line += (line.empty() ? "" : " ") + a;
  }
  // The argument list has to end with a null pointer.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // Applied in the child only, so this process keeps its standard output for the table. The
  // child's error output still appears.
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // The program is given by path, with no search through PATH. An error comes back as the return
  // value rather than in errno, which is why e goes to strerror.
  const int e = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (e != 0) throw std::runtime_error("cannot run " + line + ": " + std::strerror(e));
  int status = 0;
  // wait4 reports the usage of this one child, where getrusage would give the largest of all
  // children waited for so far.
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("the run failed: " + line);
  return static_cast<uint64_t>(usage.ru_maxrss);
}

// The time is empty until a frame has gone out, which makes this usable as a stop condition for
// run_until.
bool first_frame_sent(Board &b) { return b.spi3().first_frame_time().has_value(); }

// Boots are short and the first run of a board translates all of its code:
// the median of a few fresh boards.
double boot_speed(const std::string &image, bool shortcuts = true) {
  std::vector<double> speeds;
  for (int i = 0; i < 5; ++i) {
    // A new board for every round, built outside the timed part, so that the translation work is
    // measured each time but the loading of the image is not.
    Board b(image);
    b.shortcuts = shortcuts;
    b.set_stack_guard(true);
    Stop stop{};
    const double w = wall([&] { stop = b.run_until([&] { return first_frame_sent(b); }, 1.0); });
    require(stop == Stop::kCondition, "no I2S frame within a second", b);
    // Virtual time to the first frame over wall time: 20 ms of virtual time run in 10 ms gives 2,
    // twice real time.
    speeds.push_back(vboard::to_seconds(*b.spi3().first_frame_time()) / w);
  }
  std::sort(speeds.begin(), speeds.end());
  // Five sorted values put the median at index 2, so a single round disturbed by the host does not
  // decide the figure.
  return speeds[speeds.size() / 2];
}

// ---- the shortcuts, each run beside the same run with them off ---------------

constexpr double kBootGoal = 1, kCampaignGoal = 3;
// Must stay in ascending order, because main stops at the first length above --longest.
constexpr double kPlaybackLengths[] = {1, 60, 1800};

// Speed of `seconds` of playback after the boot.
// Virtual seconds of looped playback over wall seconds, from the idle loop
// on, without recording the slots (as the command line runs); the median of
// three boards for the shorter runs.
double playback_speed(const std::string &image, double seconds, bool shortcuts) {
  std::vector<double> speeds;
  // Lengths of 1 and 60 s run three times, 1,800 s once. Halving the count then picks index 1 of
  // three or index 0 of one.
  for (int i = 0; i < (seconds < 100 ? 3 : 1); ++i) {
    Board b(image);
    b.shortcuts = shortcuts;
    b.reset();
    b.set_stack_guard(true);
    b.spi3().record = false;
    // The boot runs untimed, so the speed below is that of playback alone.
    require(b.run_until([&] { return in_main_idle_loop(b); }, 1.0) == Stop::kCondition,
            "the boot does not reach the idle loop", b);
    Stop stop{};
    const double w = wall([&] { stop = b.run_for(seconds); });
    // Playback should last until the deadline. An early stop, a fault, a logged error or an
    // underrun would make the speed meaningless, so they reject the run.
    require(stop == Stop::kDeadline && !b.fault() && b.errors().empty() && b.spi3().underruns() == 0,
            "playback did not run clean", b);
    speeds.push_back(seconds / w);
  }
  std::sort(speeds.begin(), speeds.end());
  return speeds[speeds.size() / 2];
}

// The fault campaign's boots on one board, reset between them, each then
// watched for 50 ms: wall seconds.
double campaign_seconds(const std::string &image, const std::vector<larkspur_test::Case> &cases, bool shortcuts) {
  Board b(image);
  b.shortcuts = shortcuts;
  // Building the board stays outside the timing; the resets between the cases are inside it.
  b.set_stack_guard(true);
  return wall([&] {
    for (const auto &c : cases) {
      // The order matters: the reset, the RAM fill and the clearing remove what the previous case
      // left behind, and the new fault goes in last so that the clearing does not take it out
      // again.
      b.reset();
      b.fill_ram(0);
      larkspur_test::clear_faults(b);
      c.inject(b);
      require(b.run_until([&] { return in_main_idle_loop(b); }, 1.0) == Stop::kCondition, c.name + ": no settled boot",
              b);
      // The board has to keep running for the whole 50 ms; any other stop means that the case did
      // not settle and ends the benchmark.
      require(b.run_for(0.05) == Stop::kDeadline, c.name + ": the settled board stopped", b);
    }
  });
}

// Appended to the Markdown file but not printed. It repeats values from the code, such as the 50
// ms watch and the 2,048-byte stack, so a change there has to be made here too.
const char *const kMethod = R"(How the figures are taken:

- Speeds: virtual seconds over the wall-clock seconds of the board's runs
  (loading the image not included), with the stack guard on as in every run
  of the real image. Without the idle skip the core emulates every pass of
  the idle loop's branch-to-self.
- Shortcuts: the same run on a board with `shortcuts` off (translations
  made afresh at every reset, the next event asked of every model after
  every access, every pass of every polling loop run, one DMA transfer for
  every I2S3 slot). Playback rows boot
  first and time only the playback. The fault campaign runs its cases on one
  board, reset between them, each boot to the idle loop then 50 ms.
- Cycles are the board's: one per instruction executed. A handler's cycles
  run from exception entry (its frame stacked) to exception return; during
  playback the main program sits in its idle loop, so they are all the
  cycles outside it. The chip's stacking and unstacking (12 and 10 cycles)
  and flash wait states come on top. The load is the handlers' share of all
  cycles from the first arrival in the idle loop to the end of the run.
- Latencies count from reset, at 16 MHz until the clock set-up switches to
  168 MHz: the green LED from port D's pin history (PD12 driven high), the
  first frame from I2S3. The I2C figures come from the I2C1 bus history.
- Footprint: section sizes of the ELF image; the sound table is
  `m32k16b_wav_Table`.
- Memory: the peak resident set (`ru_maxrss`) of a separate process
  running `larkspur-vboard` on the image for the virtual time given,
  without outputs and with the JSON report and both WAV files
  (`--report`, `--i2s-out`, `--headphones-out`) written to a temporary
  directory.
- Stack: before each run the 2,048 bytes of `pulStack` are painted (each run
  with its own word); after it, the deepest word that lost its paint marks
  the high-water, the larger of the two runs counting. This sees every store
  of the core and of its exception entries and costs the run nothing. Stack
  space reserved but never written is not counted: it cannot overwrite
  anything.
)";

// One line of the table, already formatted as text. The target is "-" where a figure has no goal.
// Cells are written unescaped, so a vertical bar in one would split the column.
struct Row {
  std::string figure, value, target;
};

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"Measures the virtual board and the firmware image on it"};
  std::string image;
  double seconds = 60.0;
  std::string out_path;
  double longest = 1800;
  app.add_option("image", image, "Firmware image (.elf)")->required()->check(CLI::ExistingFile);
  app.add_option("--longest", longest, "Longest playback timed beside the shortcuts off (of 1, 60 and 1800 s)")
      ->check(CLI::PositiveNumber);
  app.add_option("--seconds", seconds, "Virtual seconds of looped playback after the boot")->check(CLI::PositiveNumber);
  app.add_option("--out", out_path, "Write the table as Markdown to this file");
  // On a bad argument or a request for help, this macro prints the message and returns from main
  // at once.
  CLI11_PARSE(app, argc, argv);

  try {
    std::vector<Row> rows;

    // ---- peak memory of command-line runs ------------------------------------
    // First, while this process is small: a child's peak starts from that of
    // the process it was spawned from.
    std::vector<Row> memory_rows;
    {
      std::string tmpl = (std::filesystem::temp_directory_path() / "larkspur_bench_XXXXXX").string();
      // mkdtemp replaces the X characters in place, so the directory's real name is known only
      // after this call.
      if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a temporary directory");
      const std::string dir = tmpl;
      for (const double s : {60.0, 1800.0}) {
        const std::vector<std::string> run = {LARKSPUR_VBOARD_CLI, image, "--seconds", fixed(s, 0)};
        std::vector<std::string> with_outputs = run;
        // Options start with a dash and pass unchanged; the other entries are file names and are
        // placed in the temporary directory.
        for (const char *o : {"--report", "report.json", "--i2s-out", "i2s.wav", "--headphones-out", "headphones.wav"})
          with_outputs.push_back(o[0] == '-' ? std::string(o) : dir + "/" + o);
        const uint64_t bare = peak_memory_kib(run), full = peak_memory_kib(with_outputs);
        for (const char *f : {"report.json", "i2s.wav", "headphones.wav"}) std::filesystem::remove(dir + "/" + f);
        const std::string what = "Peak memory of a command-line run of " + grouped(static_cast<uint64_t>(s)) +
                                 " virtual seconds";
        // The goal is checked on the exact KiB figure, not on the rounded one: 32,769 KiB prints
        // as 32.0 MiB and still misses.
        memory_rows.push_back({what + " without outputs", fixed(bare / 1024.0, 1) + " MiB",
                               goal(bare <= kMemoryGoalKib, "at most 32 MiB")});
        memory_rows.push_back({what + " with the report and both WAV files", fixed(full / 1024.0, 1) + " MiB",
                               goal(full <= kMemoryGoalKib, "at most 32 MiB")});
      }
      std::filesystem::remove_all(dir);
    }

    // ---- the run with the idle skip: speed, cost, latency, stack ----------
    Board board(image);
    board.set_stack_guard(true);
    paint_stack(board, kPaint[0]);
    HandlerCost cost;
    // Attached before the first run so that the handlers of the boot are seen as well; the
    // playback share is found later by subtraction.
    cost.attach(board);

    Stop stop{};
    const double wall_first_frame = wall([&] { stop = board.run_until([&] { return first_frame_sent(board); }, 1.0); });
    require(stop == Stop::kCondition, "no I2S frame within a second", board);
    const double first_frame_s = vboard::to_seconds(*board.spi3().first_frame_time());
    // Continues from where the first run stopped, without a reset, so the wall times of the three
    // parts can be added up.
    const double wall_to_idle = wall([&] { stop = board.run_until([&] { return in_main_idle_loop(board); }, 1.0); });
    require(stop == Stop::kCondition, "the boot does not reach the idle loop", board);
    const double boot_s = board.seconds();
    // Readings on arrival in the idle loop. Subtracting them later leaves the playback's cycles
    // alone.
    const uint64_t cycles0 = board.cycles(), handler0 = cost.total_cycles();
    // A copy, not a reference, since the tally goes on growing during playback. If the interrupt
    // has not occurred yet, the lookup gives zeros.
    const auto tc0 = cost.by_exception[kTransferCompleteExc];
    const double wall_play = wall([&] { stop = board.run_for(seconds); });
    require(stop == Stop::kDeadline && !board.fault() && board.errors().empty(), "playback did not run clean", board);
    require(board.spi3().underruns() == 0, "playback underran", board);
    const double total_s = board.seconds();
    // Runs on five boards of its own and leaves this one's counters and history as they are.
    const double speed_boot = boot_speed(image);
    const double speed_all = total_s / (wall_first_frame + wall_to_idle + wall_play);

    const uint64_t handler = cost.total_cycles() - handler0;
    const auto &tc = cost.by_exception[kTransferCompleteExc];
    const uint64_t tc_count = tc.count - tc0.count;
    const double play_s = total_s - boot_s;
    // In percent: 8,400 handler cycles out of 168,000,000 give 0.005, which is below the goal of
    // 0.01.
    const double load = 100.0 * static_cast<double>(handler) / static_cast<double>(board.cycles() - cycles0);
    // Whole passes through the sound: the half-words sent over those of its
    // data chunk (its length stands at byte 40 of the shipped file).
    const uint64_t sound_half_words = board.read32(board.sym("m32k16b_wav_Table") + 40) / 2;
    // A frame carries two half-words, left and right. For a sound of 32,000 half-words, 40,000
    // frames send 80,000, and the integer division gives 2 whole passes.
    const uint64_t passes = 2 * board.spi3().frames() / sound_half_words;

    // ---- the same run without the idle skip ----------------------------------
    Board slow(image);
    slow.set_stack_guard(true);
    slow.idle_skip = false;
    paint_stack(slow, kPaint[1]);
    // Runs from reset for the total virtual time of the first board, so both cover the same
    // stretch and their speeds can be compared.
    const double wall_slow = wall([&] { stop = slow.run_for(total_s); });
    require(stop == Stop::kDeadline && !slow.fault(), "the run without the idle skip failed", slow);
    const double speed_slow = slow.seconds() / wall_slow;

    rows.push_back(
        {"Board speed, reset to the first I2S frame (" + fixed(first_frame_s * 1e3, 1) +
             " ms virtual; median of 5 boards)",
         fixed(speed_boot, 2) + "x real time; " + fixed(boot_speed(image, false), 2) + "x with the shortcuts off",
         goal(speed_boot >= kBootGoal, "at least real time (3x hoped for)")});
    for (const double length : kPlaybackLengths) {
      // With --longest 100 the rows for 1 and 60 s are made; with a value below 1 there are none.
      if (length > longest) break;
      const double on = playback_speed(image, length, true);
      // The printed speed is cut to a whole number, while the goal is checked on the full value.
      rows.push_back({"Board speed, " + grouped(static_cast<uint64_t>(length)) + " s of playback after the boot",
                      grouped(static_cast<uint64_t>(on)) + "x real time; " +
                          grouped(static_cast<uint64_t>(playback_speed(image, length, false))) +
                          "x with the shortcuts off",
                      goal(on >= 10000, "at least 10,000x (50,000x hoped for)")});
    }
    const std::vector<larkspur_test::Case> cases = larkspur_test::campaign();
    // Kept in a variable because it is both printed and compared; the time with the shortcuts off
    // is only printed.
    const double campaign_on = campaign_seconds(image, cases, true);
    rows.push_back(
        {"Fault campaign, " + grouped(cases.size()) + " boots",
         fixed(campaign_on, 2) + " s; " + fixed(campaign_seconds(image, cases, false), 2) + " s with the shortcuts off",
         goal(campaign_on < kCampaignGoal, "under 3 s")});
    rows.push_back({"Board speed, boot and " + fixed(play_s, 0) + " s of looped playback",
                    grouped(static_cast<uint64_t>(speed_all)) + "x real time",
                    goal(speed_all >= kSpeedGoal, "at least 200x")});
    rows.push_back({"The same run without the idle skip",
                    fixed(speed_slow, 1) + "x real time; the idle skip makes it " +
                        grouped(static_cast<uint64_t>(speed_all / speed_slow)) + "x faster",
                    "-"});

    // Measured first but listed here, after the speeds.
    rows.insert(rows.end(), memory_rows.begin(), memory_rows.end());

    // ---- firmware cost during playback ----------------------------------------
    rows.push_back({"CPU cycles outside the idle loop per second of playback",
                    grouped(static_cast<uint64_t>(static_cast<double>(handler) / play_s)), "-"});
    // The check for zero avoids a division by zero when no such interrupt came during playback.
    // Average and count cover playback only, the maximum everything since attach.
    rows.push_back({"Cycles per transfer-complete interrupt, entry to return",
                    tc_count ? grouped((tc.cycles - tc0.cycles) / tc_count) + " on average, " + grouped(tc.max) +
                                   " at most (" + grouped(tc_count) + " interrupts, " + grouped(passes) +
                                   " passes through the sound)"
                             : std::string("no interrupt"),
                    "-"});
    rows.push_back({"CPU load during playback", fixed(load, 5) + " %", goal(load < kLoadGoal, "below 0.01 %")});

    // ---- boot latency and its I2C traffic ----------------------------------------
    std::optional<double> green_s;
    // Stops at the first change that drives pin 12 high, so later changes of the pin do not alter
    // the latency.
    for (const auto &c : board.gpio('D').history())
      if (c.pin == 12 && c.level) {
        green_s = vboard::to_seconds(c.time);
        break;
      }
    require(green_s.has_value(), "the green LED never lit", board);
    uint64_t transactions = 0, repeated = 0, bytes = 0;
    for (const auto &e : board.i2c1().history()) {
      using K = vboard::I2cEvent::Kind;
      // Each comparison adds 0 or 1. A repeated START is an event kind of its own, so a register
      // read that uses one still counts as a single transaction.
      transactions += e.kind == K::kStart;
      repeated += e.kind == K::kRepeatedStart;
      bytes += e.kind == K::kAddress || e.kind == K::kWrite || e.kind == K::kRead;
    }
    rows.push_back({"Reset to the green LED", fixed(*green_s * 1e3, 2) + " ms", "-"});
    rows.push_back({"Reset to the first I2S frame", fixed(first_frame_s * 1e3, 2) + " ms", "-"});
    rows.push_back({"I2C traffic of the boot",
                    grouped(transactions) + " transactions (" + grouped(repeated) + " repeated STARTs), " +
                        grouped(bytes) + " bytes on the wire, addresses included",
                    "-"});

    // ---- footprint -----------------------------------------------------------------
    auto sizes = section_sizes(image);
    const uint64_t table = board.image().symbol("m32k16b_wav_Table").size;
    // The sound table is a constant inside .text, so its size is subtracted there. For example,
    // 70,000 + 8 - 64,044 leaves 5,964 bytes, within the goal of 6,144.
    const uint64_t code = sizes[".text"] + sizes[".init_array"] - table;
    rows.push_back({"Flash: code and constants other than the sound table", grouped(code) + " bytes",
                    goal(code <= kCodeGoal, "at most 6 KiB")});
    rows.push_back({"Flash: the sound table", grouped(table) + " bytes", "-"});
    // The reset handler copies these bytes to RAM, so the same size shows up again in the RAM row.
    rows.push_back({"Flash: the initialised data's image", grouped(sizes[".data"]) + " bytes", "-"});
    rows.push_back(
        {"RAM: initialised data, zeroed data, stack",
         grouped(sizes[".data"]) + ", " + grouped(sizes[".bss"]) + ", " + grouped(sizes[".co_stack"]) + " bytes", "-"});

    // ---- stack high-water mark -------------------------------------------------------
    const uint32_t stack_size = board.image().symbol("pulStack").size;
    // Each board has to be checked against the word it was painted with; with the other one, the
    // whole stack would look used.
    const uint32_t used = std::max(stack_used(board, kPaint[0]), stack_used(slow, kPaint[1]));
    rows.push_back(
        {"Stack high-water mark over the boot and " + grouped(passes) + " passes through the sound",
         grouped(used) + " of " + grouped(stack_size) + " bytes (" + fixed(100.0 * used / stack_size, 1) + " %)",
         goal(used * 4 <= stack_size, "at most a quarter")});

    // ---- the table -------------------------------------------------------------------
    std::ostringstream table_md;
    table_md << "| Figure | Measured | Goal |\n|---|---|---|\n";
    for (const auto &r : rows) table_md << "| " << r.figure << " | " << r.value << " | " << r.target << " |\n";
    // Printed before the file is written, so the figures are not lost if the file cannot be
    // opened.
    std::cout << table_md.str();

    if (!out_path.empty()) {
      std::ofstream md(out_path);
      md << "# Performance\n\n"
         << "Written by `make bench` on " << today() << ", on " << cpu_model() << " with "
         << std::thread::hardware_concurrency() << " logical cores, for " << image << ".\n\n"
         << table_md.str() << "\n"
         << kMethod;
      // A failed open or write leaves the stream in a failed state and later output does nothing,
      // so one check after the writes is enough.
      if (!md) throw std::runtime_error("cannot write " + out_path);
    }
    return 0;
  } catch (const std::exception &e) {
    std::cerr << "larkspur-bench: " << e.what() << "\n";
    return 1;
  }
}
