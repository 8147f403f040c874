#include "vboard/models/dma.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vboard {

namespace {
constexpr uint32_t EN = 1u << 0, DMEIE = 1u << 1, TEIE = 1u << 2, HTIE = 1u << 3, TCIE = 1u << 4, MINC = 1u << 10,
                   PINC = 1u << 9;
constexpr uint32_t FEIE = 1u << 7;
constexpr uint32_t kCrWritable = 0x0FEF'FFFF;
constexpr uint32_t kCrWritableEnabled = EN | DMEIE | TEIE | HTIE | TCIE;
constexpr uint32_t kFcrReset = 0x21;  // half-full threshold, FIFO empty
constexpr uint32_t kFcrWritable = 0x87;
constexpr uint32_t kFcrWritableEnabled = FEIE;
constexpr uint32_t kShift[4] = {0, 6, 16, 22};
constexpr const int (&kIrq)[Dma::kStreams] = wiring::kDma1StreamIrq;

uint32_t dir(uint32_t cr) { return (cr >> 6) & 3; }
uint32_t channel(uint32_t cr) { return (cr >> 25) & 7; }
uint32_t item_size(uint32_t cr) { return std::min(1u << ((cr >> 11) & 3), 4u); }
}  // namespace

uint32_t Dma::flag_shift(int stream) { return kShift[stream & 3]; }

Dma::Dma(Nvic &nvic, BusPort port) : Model("DMA1", kBase1, 0x400), nvic_(nvic), port_(std::move(port)) { reset(); }

void Dma::reset() {
  for (int i = 0; i < kStreams; ++i) {
    Stream &s = streams_[i];
    const uint64_t tc_events = s.tc_events;
    DmaRequester *source = s.source;
    const int source_channel = s.source_channel;
    s = Stream{};
    s.fcr = kFcrReset;
    s.tc_events = tc_events;
    s.source = source;
    s.source_channel = source_channel;
    nvic_.set_line(kIrq[i], false);
  }
}

void Dma::connect(int stream, int channel_in, DmaRequester *source) {
  streams_[stream].source = source;
  streams_[stream].source_channel = channel_in;
}

void Dma::advance(Time now) {
  for (auto &s : streams_)
    if (s.source) s.source->sync(now);
}

bool Dma::enabled(const Stream &s) const { return (s.cr & EN) != 0; }

// Only memory-to-peripheral transfers are modelled.
bool Dma::serves(const Stream &s, int channel_in) const {
  return enabled(s) && dir(s.cr) == 1 && channel(s.cr) == static_cast<uint32_t>(channel_in) && s.ndtr != 0;
}

void Dma::request(int stream, int channel_in) {
  Stream &s = streams_[stream];
  // One transfer per request; a line that stays high asks again.
  while (serves(s, channel_in) && s.source && s.source->dma_request()) {
    if (!transfer(s, stream)) break;
  }
}

uint32_t Dma::transfers_to_event(int stream, int channel_in) const {
  const Stream &s = streams_[stream];
  if (!serves(s, channel_in)) return 0;
  uint32_t n = s.half_done ? s.ndtr : s.ndtr - s.half;
  const uint32_t size = item_size(s.cr);
  const auto [p, avail] = port_.memory(s.mem);
  uint64_t readable = 0;
  if (p) readable = (s.cr & MINC) ? avail / size : (avail >= size ? std::numeric_limits<uint64_t>::max() : 0);
  if (readable < n) n = static_cast<uint32_t>(readable) + 1;  // the transfer that fails
  return n;
}

bool Dma::transfer(Stream &s, int index) {
  const uint32_t size = item_size(s.cr);
  const auto [p, avail] = port_.memory(s.mem);
  uint32_t value = 0;
  if (!p || avail < size) {
    s.cr &= ~EN;
    set_flags(s, index, TEIF);
    return false;
  }
  std::memcpy(&value, p, size);
  if (!port_.write(s.periph, size, value)) {
    s.cr &= ~EN;
    set_flags(s, index, TEIF);
    return false;
  }
  if (s.cr & MINC) s.mem += size;
  if (s.cr & PINC) s.periph += size;
  --s.ndtr;
  uint32_t f = 0;
  if (!s.half_done && s.ndtr <= s.half) {
    s.half_done = true;
    f |= HTIF;
  }
  if (s.ndtr == 0) {
    s.cr &= ~EN;
    f |= TCIF;
  }
  if (f) set_flags(s, index, f);
  return true;
}

void Dma::enable(Stream &s, int index) {
  // The transfer pointers start from the address registers at every enable,
  // with the count that NDTR holds.
  s.mem = s.m0ar;
  s.periph = s.par;
  s.half = s.ndtr / 2;
  s.half_done = false;
  if (s.source && s.source->dma_request()) request(index, s.source_channel);
}

void Dma::set_flags(Stream &s, int index, uint32_t f) {
  s.flags |= f & kAllFlags;
  if (f & TCIF) ++s.tc_events;
  update_line(s, index);
}

void Dma::raise_flags(int stream, uint32_t f) { set_flags(streams_[stream], stream, f); }

void Dma::update_line(Stream &s, int index) {
  const uint32_t enabled_flags = ((s.cr & TCIE) ? TCIF : 0) | ((s.cr & HTIE) ? HTIF : 0) |
                                 ((s.cr & TEIE) ? TEIF : 0) | ((s.cr & DMEIE) ? DMEIF : 0) |
                                 ((s.fcr & FEIE) ? FEIF : 0);
  const bool level = (s.flags & enabled_flags) != 0;
  if (level != s.line) {
    s.line = level;
    nvic_.set_line(kIrq[index], level);
  }
}

uint32_t Dma::reg(uint32_t offset) const {
  switch (offset) {
    case LISR:
    case HISR: {
      const int first = offset == LISR ? 0 : 4;
      uint32_t v = 0;
      for (int i = 0; i < 4; ++i) v |= streams_[first + i].flags << kShift[i];
      return v;
    }
    case LIFCR:
    case HIFCR:
      return 0;
    default:
      break;
  }
  const uint32_t rel = offset - stream_offset(0);
  const Stream &s = streams_[rel / 0x18];
  switch (rel % 0x18) {
    case SxCR: return s.cr;
    case SxNDTR: return s.ndtr;
    case SxPAR: return s.par;
    case SxM0AR: return s.m0ar;
    case SxM1AR: return s.m1ar;
    default: return s.fcr;
  }
}

uint32_t Dma::read_reg(uint32_t offset) { return reg(offset); }

void Dma::write_reg(uint32_t offset, uint32_t value, uint32_t lanes) {
  if (offset == LIFCR || offset == HIFCR) {
    const int first = offset == LIFCR ? 0 : 4;
    const uint32_t v = value & lanes;
    for (int i = 0; i < 4; ++i) {
      Stream &s = streams_[first + i];
      s.flags &= ~((v >> kShift[i]) & kAllFlags);
      update_line(s, first + i);
    }
    return;
  }
  if (offset < stream_offset(0)) return;  // LISR and HISR are read-only
  const uint32_t rel = offset - stream_offset(0);
  const int index = static_cast<int>(rel / 0x18);
  write_stream(streams_[index], index, rel % 0x18, value, lanes);
}

// While a stream is enabled only EN and the interrupt enables can change;
// its count, addresses and configuration are protected.
void Dma::write_stream(Stream &s, int index, uint32_t r, uint32_t value, uint32_t lanes) {
  const bool was_enabled = enabled(s);
  switch (r) {
    case SxCR:
      s.cr = merge(s.cr, value, lanes, was_enabled ? kCrWritableEnabled : kCrWritable);
      if (was_enabled && !enabled(s)) {
        // Disabled by software: the stream stops and reports the end of its transfer.
        set_flags(s, index, TCIF);
      } else if (!was_enabled && enabled(s)) {
        enable(s, index);
      }
      update_line(s, index);
      break;
    case SxNDTR:
      if (!was_enabled) s.ndtr = merge(s.ndtr, value, lanes, 0xFFFF);
      break;
    case SxPAR:
      if (!was_enabled) s.par = merge(s.par, value, lanes);
      break;
    case SxM0AR:
      if (!was_enabled) s.m0ar = merge(s.m0ar, value, lanes);
      break;
    case SxM1AR:
      if (!was_enabled) s.m1ar = merge(s.m1ar, value, lanes);
      break;
    default:
      s.fcr = merge(s.fcr, value, lanes, was_enabled ? kFcrWritableEnabled : kFcrWritable);
      update_line(s, index);
      break;
  }
}

}  // namespace vboard
