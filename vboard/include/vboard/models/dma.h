// DMA1: eight streams with their registers, flags and interrupt lines. A
// stream serves the request line of a connected peripheral, one transfer per
// request as the request rises, from memory to the peripheral, reading the
// memory in place; between its events a requester may take the transfers in
// a batch, with the same result. Normal mode in direct mode only: enabling a
// stream in circular or double-buffer mode, with the FIFO, in another
// direction, with peripheral flow control, on a channel without a connected
// peripheral or with its TCIF still set stops the run as unmodelled. A
// software disable completes once the item in flight (one AHB and two APB1
// cycles from the request served last) has gone: EN reads 1 until then, and
// then TCIF is set.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include "vboard/model.h"
#include "vboard/models/nvic.h"
#include "vboard/models/rcc.h"
#include "vboard/register_map.h"
#include "vboard/wiring.h"

namespace vboard {

// What a bus master reaches of the board.
struct BusPort {
  // Host bytes of flash or RAM at `addr` and how many follow within that
  // memory; {nullptr, 0} where there is no memory.
  std::function<std::pair<const uint8_t *, size_t>(uint32_t addr)> memory;
  // A write to a peripheral register; false when no model decodes `addr`. The
  // target is not advanced: the write lands at the time the requesting
  // peripheral has reached.
  std::function<bool(uint32_t addr, unsigned size, uint32_t value)> write;
};

// A peripheral with a DMA request line.
class DmaRequester {
 public:
  virtual ~DmaRequester() = default;
  // Brings the request line up to `now`.
  virtual void sync(Time now) = 0;
  virtual bool dma_request() const = 0;
};

class Dma : public Model {
 public:
  static constexpr uint32_t kBase1 = wiring::kDma1.base;
  static constexpr uint32_t VBOARD_REG(DMA_TypeDef, LISR), VBOARD_REG(DMA_TypeDef, HISR),
      VBOARD_REG(DMA_TypeDef, LIFCR), VBOARD_REG(DMA_TypeDef, HIFCR);
  static constexpr uint32_t SxCR = offsetof(DMA_Stream_TypeDef, CR), SxNDTR = offsetof(DMA_Stream_TypeDef, NDTR),
                            SxPAR = offsetof(DMA_Stream_TypeDef, PAR), SxM0AR = offsetof(DMA_Stream_TypeDef, M0AR),
                            SxM1AR = offsetof(DMA_Stream_TypeDef, M1AR), SxFCR = offsetof(DMA_Stream_TypeDef, FCR);
  static constexpr uint32_t stream_offset(int stream) { return 0x10 + 0x18 * static_cast<uint32_t>(stream); }
  static constexpr int kStreams = 8;
  // A stream's flags, as they stand for stream 0 in LISR (shifted for the others).
  static constexpr uint32_t FEIF = 1u << 0, DMEIF = 1u << 2, TEIF = 1u << 3, HTIF = 1u << 4, TCIF = 1u << 5;
  static constexpr uint32_t kAllFlags = FEIF | DMEIF | TEIF | HTIF | TCIF;
  // Where a stream's flags stand in LISR (streams 0..3) or HISR (4..7).
  static uint32_t flag_shift(int stream);

  Dma(Nvic &nvic, BusPort port, const Rcc &rcc);

  bool decodes(uint32_t offset) const override { return offset < stream_offset(kStreams); }
  uint32_t read_reg(uint32_t offset) override;
  void write_reg(uint32_t offset, uint32_t value, uint32_t lanes) override;
  void reset() override;
  // Also forgets the transfer-complete events counted, which a reset through the RCC keeps.
  void power_on() override;
  void advance(Time now) override;
  // The end of a software disable under way.
  Time next_event() const override;

  // Wires a peripheral's request line to a stream's channel input.
  void connect(int stream, int channel, DmaRequester *source);
  // The request line of the peripheral on that stream and channel is high,
  // since `at`: the transfers it asks for are served then.
  void request(int stream, int channel, Time at);
  // How many transfers the stream would serve for that channel from now on,
  // the last of them setting a flag (half or full count, or an error); 0 when
  // it serves none.
  uint32_t transfers_to_event(int stream, int channel) const;

  // The transfers a requester can take straight from memory, one half-word
  // per request for the register at `periph`: the `items` that follow, from
  // `data` on, `stride` bytes apart, none of which sets a flag or fails.
  // Empty when the stream does not serve that channel so.
  struct Batch {
    const uint8_t *data = nullptr;
    uint32_t items = 0;
    uint32_t stride = 0;
  };
  Batch batch(int stream, int channel, uint32_t periph) const;
  // The first n items of the stream's batch were served, the last at `last`.
  void batch_served(int stream, uint32_t n, Time last);

  uint32_t reg(uint32_t offset) const;
  uint32_t flags(int stream) const { return streams_[stream].flags; }
  bool irq_line(int stream) const { return streams_[stream].line; }
  // Sets flags as the hardware does on the errors this model has no cause for.
  void raise_flags(int stream, uint32_t flags);
  // Times TCIF was set: the count ran out, or software disabled the stream.
  uint64_t transfer_complete_events(int stream) const { return streams_[stream].tc_events; }

 private:
  struct Stream {
    uint32_t cr = 0, ndtr = 0, par = 0, m0ar = 0, m1ar = 0, fcr = 0;
    uint32_t flags = 0;
    uint32_t mem = 0, periph = 0;  // the transfer pointers, loaded at enable
    uint32_t half = 0;             // NDTR at which the half-transfer flag comes
    bool half_done = false;
    bool line = false;
    Time busy_until = 0;    // the item in flight has gone
    Time stop_at = kNever;  // a software disable under way completes
    uint64_t tc_events = 0;
    DmaRequester *source = nullptr;
    int source_channel = 0;
  };

  bool enabled(const Stream &s) const;
  bool serves(const Stream &s, int channel) const;
  bool transfer(Stream &s, int index, Time at);
  // What of the stream's set-up this model does not follow; empty when none.
  std::string unmodelled(const Stream &s, int index) const;
  void enable(Stream &s, int index);
  void disable(Stream &s, int index);
  void finish_disable(Stream &s, int index);
  Time item_time() const;
  void set_flags(Stream &s, int index, uint32_t flags);
  void update_line(Stream &s, int index);
  void write_stream(Stream &s, int index, uint32_t reg, uint32_t value, uint32_t lanes);

  Nvic &nvic_;
  BusPort port_;
  const Rcc &rcc_;
  Time now_ = 0;
  std::array<Stream, kStreams> streams_{};
};

}  // namespace vboard
