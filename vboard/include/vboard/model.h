// A peripheral model on the board's bus.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace vboard {

// Virtual time in picoseconds.
using Time = int64_t;
constexpr Time kNever = std::numeric_limits<Time>::max();
constexpr Time kPsPerSecond = 1'000'000'000'000;

inline double to_seconds(Time t) { return static_cast<double>(t) / static_cast<double>(kPsPerSecond); }
inline Time from_seconds(double s) { return static_cast<Time>(s * static_cast<double>(kPsPerSecond)); }

// Registers are presented as aligned 32-bit words. A narrower access reaches
// write_reg with only its byte lanes set in `lanes`, and read() cuts the
// lanes it asked for out of read_reg's word.
class Model {
 public:
  Model(std::string name, uint32_t base, uint32_t size) : name_(std::move(name)), base_(base), size_(size) {}
  virtual ~Model() = default;
  Model(const Model &) = delete;
  Model &operator=(const Model &) = delete;

  const std::string &name() const { return name_; }
  uint32_t base() const { return base_; }
  uint32_t size() const { return size_; }
  bool contains(uint32_t addr) const { return addr >= base_ && addr - base_ < size_; }

  // Returns false when the model has no register at `offset` (an unmodelled access).
  virtual bool decodes(uint32_t offset) const = 0;
  virtual uint32_t read_reg(uint32_t offset) = 0;
  virtual void write_reg(uint32_t offset, uint32_t value, uint32_t lanes) = 0;
  // Every register back to its reset value (also a reset through the RCC).
  virtual void reset() = 0;
  // Power-on: reset, and forget what was recorded over the run.
  virtual void power_on() { reset(); }

  // Brings time-driven state up to `now`; next_event() tells when it next changes by itself.
  virtual void advance(Time /*now*/) {}
  virtual Time next_event() const { return kNever; }
  // Whether a read of the register at `offset` can change when this or
  // another model next changes by itself (a read that starts a transfer).
  virtual bool read_reschedules(uint32_t /*offset*/) const { return true; }

  // For skipping a polling loop: what the next reads of the register at
  // `offset` return, and how many of them in a row return it with the same
  // side effects each, while no event comes and nothing else touches the
  // model (count 0: the model cannot say, and no loop that reads it is
  // skipped). skip_reads() has the side effects of n such reads.
  struct RepeatedRead {
    uint32_t value = 0;
    uint64_t count = 0;
  };
  virtual RepeatedRead repeated_read(uint32_t /*offset*/) const { return {}; }
  virtual void skip_reads(uint32_t /*offset*/, uint64_t /*n*/) {}

  // Set by the board: what the model meets and does not model (a mode, a
  // setting) stops the run as loudly as an access to an unmodelled address.
  std::function<void(const std::string &)> on_unmodelled;

  uint32_t read(uint32_t offset, unsigned size) {
    const unsigned shift = (offset & 3u) * 8;
    return (read_reg(offset & ~3u) >> shift) & lane_mask(size);
  }
  void write(uint32_t offset, unsigned size, uint32_t value) {
    const unsigned shift = (offset & 3u) * 8;
    write_reg(offset & ~3u, (value & lane_mask(size)) << shift, lane_mask(size) << shift);
  }

  static uint32_t lane_mask(unsigned size) { return size >= 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1); }
  static uint32_t merge(uint32_t old, uint32_t value, uint32_t lanes, uint32_t writable = 0xFFFFFFFFu) {
    const uint32_t m = lanes & writable;
    return (old & ~m) | (value & m);
  }

 protected:
  // "DMA1 stream 7: circular mode (CR.CIRC) is not modelled" and the like.
  void refuse(const std::string &what) const {
    if (on_unmodelled) on_unmodelled(name_ + ": " + what);
  }
  // The same for a part of the model: "DMA1 stream 7: ...".
  void refuse(const std::string &part, const std::string &what) const {
    if (on_unmodelled) on_unmodelled(name_ + " " + part + ": " + what);
  }

 private:
  std::string name_;
  uint32_t base_;
  uint32_t size_;
};

}  // namespace vboard
