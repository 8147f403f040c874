// SPI3 in I2S mode as the master transmitter: its registers, the transmit
// buffer with TXE and the DMA request, and the frames that leave it, each
// slot (left, then right) taking the buffer's half-word at its start. SPI
// mode, the slave and receive modes, 24- and 32-bit data, the PCM standard, a
// forbidden divider, a change of I2SCFGR or I2SPR while I2SE is set, and the
// peripheral's own interrupts and receive DMA request stop the run as
// unmodelled.
#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vboard/model.h"
#include "vboard/models/dma.h"
#include "vboard/models/rcc.h"
#include "vboard/register_map.h"
#include "vboard/wiring.h"

namespace vboard {

class SpiI2s : public Model, public DmaRequester {
 public:
  static constexpr uint32_t kBase3 = wiring::kSpi3.base;
#define SPI_REG(name) VBOARD_REG(SPI_TypeDef, name)
  static constexpr uint32_t SPI_REG(CR1), SPI_REG(CR2), SPI_REG(SR), SPI_REG(DR), SPI_REG(CRCPR), SPI_REG(RXCRCR),
      SPI_REG(TXCRCR), SPI_REG(I2SCFGR), SPI_REG(I2SPR);
#undef SPI_REG

  SpiI2s(std::string name, uint32_t base, const Rcc &rcc);

  bool decodes(uint32_t offset) const override { return offset <= I2SPR; }
  uint32_t read_reg(uint32_t offset) override;
  void write_reg(uint32_t offset, uint32_t value, uint32_t lanes) override;
  void reset() override;
  void power_on() override;
  void advance(Time now) override;
  // The slot at which the DMA's next flag-setting transfer comes, so that a
  // stream runs in bulk between its events while the core idles.
  Time next_event() const override;

  void sync(Time now) override { advance(now); }
  bool dma_request() const override;
  void connect_tx_dma(Dma *dma, int stream, int channel);
  // Called when the transmitter starts sending frames.
  std::function<void()> on_start;

  uint32_t reg(uint32_t offset) const;

  // Between the DMA stream's events the slots take their half-words straight
  // from the stream's memory, as many as are due in one step; off, every slot
  // raises its request and the stream serves it with one transfer. Either way
  // every slot, transfer, register and flag is the same, at the same time.
  // The board sets it from its shortcuts setting at every run.
  bool bulk = true;

  // Keep every slot's half-word in memory (on by default, for tests; a long
  // run streams its frames to a sink instead); the counts run either way.
  bool record = true;
  // The half-words as sent, left and right of each frame in turn. A slot that
  // finds the buffer empty sends 0; a frame cut by disabling the interface is
  // completed with 0.
  const std::vector<uint16_t> &slots() const { return slots_; }

  // A frame as it leaves: when its left slot began, and both slots' half-words.
  struct Frame {
    Time start;
    uint16_t left, right;
  };
  // Receives every frame, in order, as its right slot begins (a cut frame as
  // it is cut), whether or not the slots are recorded.
  class FrameSink {
   public:
    virtual void frame(const Frame &f) = 0;

   protected:
    ~FrameSink() = default;
  };
  void add_frame_sink(FrameSink *sink) { sinks_.push_back(sink); }
  void remove_frame_sink(FrameSink *sink) {
    sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
  }
  // Frames whose both slots have started.
  uint64_t frames() const { return slot_count_ / 2; }
  uint64_t underruns() const { return underruns_; }
  std::optional<uint64_t> first_underrun_slot() const { return first_underrun_; }
  std::optional<Time> first_frame_time() const { return first_frame_; }
  // When the slot with this index (counted over every run, as in slots()) began.
  Time slot_start(uint64_t index) const;
  // Of the transmitter's latest run; 0 before the first.
  double frame_rate_hz() const { return frame_rate_hz_; }
  bool transmitting() const { return running_; }

 private:
  // What of the I2S set-up this model does not follow; empty when none.
  std::string unfollowed() const;
  void start();
  void stop();
  void run_slots(Time now);
  // The slots due by `now` that the stream's batch feeds, one half-word each.
  void run_batch(Time now);
  // How many of the next `most` slots have begun by `now`.
  uint32_t due(Time now, uint32_t most) const;
  void send(uint16_t v, Time start);
  // The next slot is the one after next_slot_; skip(m) moves m slots on.
  void step();
  void skip(uint32_t m);
  // When slot next_slot_ + m begins.
  Time slot_after(uint32_t m) const;

  const Rcc &rcc_;
  Dma *dma_ = nullptr;
  int dma_stream_ = 0, dma_channel_ = 0;
  Time now_ = 0;

  uint16_t cr1_ = 0, cr2_ = 0, crcpr_ = 0, i2scfgr_ = 0, i2spr_ = 0;
  uint16_t tx_ = 0;
  bool tx_full_ = false;

  // A slot lasts (whole * den + rest) / den picoseconds, rest < den.
  struct SlotLength {
    uint64_t whole = 0, rest = 0, den = 1;
    // Picoseconds from a run's start to its slot k, floor(k * length), in
    // 64-bit arithmetic: k * rest is split at den, so no product can overflow
    // for any time that Time can hold.
    uint64_t until(uint64_t k) const { return k * whole + (k / den) * rest + (k % den) * rest / den; }
  };

  bool running_ = false;
  uint64_t next_slot_ = 0;
  SlotLength slot_;
  // When next_slot_ begins, and the fraction of a picosecond past that, in units of 1/den.
  Time next_start_ = 0;
  uint64_t next_rest_ = 0;

  // Each run of the transmitter: its first slot's index and its timing.
  struct Run {
    uint64_t first_slot;
    Time t0;
    SlotLength slot;
  };
  std::vector<Run> runs_;
  std::vector<uint16_t> slots_;
  std::vector<FrameSink *> sinks_;
  uint16_t left_ = 0;  // the open frame's left slot
  Time left_start_ = 0;
  uint64_t slot_count_ = 0, underruns_ = 0;
  std::optional<uint64_t> first_underrun_;
  std::optional<Time> first_frame_;
  double frame_rate_hz_ = 0;
};

}  // namespace vboard
