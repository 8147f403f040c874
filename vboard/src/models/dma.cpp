/*
 * Models DMA1 streams that move items from memory to a peripheral in direct mode. Register writes
 * reach write_stream, where setting EN is either refused with a reason or latches the working
 * pointers. From then on the connected peripheral drives the stream: request() moves items one by
 * one through transfer(), while batch() and batch_served() let the peripheral take a run of them
 * itself. Events go through set_flags and update_line to the NVIC. A software disable during an
 * item is finished later by advance(), at the time next_event() announces.
 */
#include "vboard/models/dma.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace vboard {

namespace {
constexpr uint32_t EN = 1u << 0, DMEIE = 1u << 1, TEIE = 1u << 2, HTIE = 1u << 3, TCIE = 1u << 4, PFCTRL = 1u << 5,
                   CIRC = 1u << 8, PINC = 1u << 9, MINC = 1u << 10, PINCOS = 1u << 15, DBM = 1u << 18;
constexpr uint32_t kMsize = 3u << 13, kBursts = 0xFu << 21;
constexpr uint32_t FEIE = 1u << 7, DMDIS = 1u << 2;
constexpr uint32_t kCrWritable = 0x0FEF'FFFF;
// The writable set while a stream runs: merge() leaves the other CR bits as they are.
constexpr uint32_t kCrWritableEnabled = EN | DMEIE | TEIE | HTIE | TCIE;
constexpr uint32_t kFcrReset = 0x21;  // half-full threshold, FIFO empty
constexpr uint32_t kFcrWritable = 0x87;
constexpr uint32_t kFcrWritableEnabled = FEIE;
constexpr uint32_t kShift[4] = {0, 6, 16, 22};
constexpr const int (&kIrq)[Dma::kStreams] = wiring::kDma1StreamIrq;

uint32_t dir(uint32_t cr) { return (cr >> 6) & 3; }
uint32_t channel(uint32_t cr) { return (cr >> 25) & 7; }
uint32_t psize(uint32_t cr) { return (cr >> 11) & 3; }
// The reserved PSIZE of 3 would give 8 bytes; the cap keeps an item within the 32-bit value that
// transfer() fills.
uint32_t item_size(uint32_t cr) { return std::min(1u << psize(cr), 4u); }

std::string hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}
}  // namespace

// The four streams of a status register have unevenly spaced flags, and both registers share the
// layout: stream 5 uses entry 1, a shift of 6, in HISR.
uint32_t Dma::flag_shift(int stream) { return kShift[stream & 3]; }

Dma::Dma(Nvic &nvic, BusPort port, const Rcc &rcc)
    : Model("DMA1", kBase1, 0x400), nvic_(nvic), port_(std::move(port)), rcc_(rcc) {
  reset();
}

// Returns the registers to their reset state but keeps what is not a register: the connected
// requester with its channel, and the count of completion events.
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
    // Replacing the whole Stream bypasses update_line, so the interrupt line is lowered here
    // directly.
    nvic_.set_line(kIrq[i], false);
  }
}

// Unlike a reset, this starts the completion count again from zero.
void Dma::power_on() {
  reset();
  for (Stream &s : streams_) s.tc_events = 0;
}

void Dma::connect(int stream, int channel_in, DmaRequester *source) {
  streams_[stream].source = source;
  streams_[stream].source_channel = channel_in;
}

// now_ is set first, because enable() and disable() take it as the current time. Streams without a
// pending stop hold kNever there.
void Dma::advance(Time now) {
  now_ = now;
  for (int i = 0; i < kStreams; ++i)
    if (streams_[i].stop_at <= now) finish_disable(streams_[i], i);
  for (auto &s : streams_)
    if (s.source) s.source->sync(now);
}

Time Dma::next_event() const {
  Time t = kNever;
  for (const auto &s : streams_) t = std::min(t, s.stop_at);
  return t;
}

bool Dma::enabled(const Stream &s) const { return (s.cr & EN) != 0; }

// Only memory-to-peripheral transfers are modelled; a stream being disabled
// starts none.
bool Dma::serves(const Stream &s, int channel_in) const {
  return enabled(s) && s.stop_at == kNever && dir(s.cr) == 1 && channel(s.cr) == static_cast<uint32_t>(channel_in) &&
         s.ndtr != 0;
}

// The memory read on the AHB and the peripheral write, two APB1 cycles.
Time Dma::item_time() const {
  const ClockTree c = rcc_.clocks();
  // A stopped clock would divide by zero; the item then takes no time. With HCLK at 168 MHz and
  // PCLK1 at 42 MHz an item takes about 6 + 48 = 54 ns.
  if (c.hclk_hz == 0 || c.pclk1_hz == 0) return 0;
  return kPsPerSecond / c.hclk_hz + 2 * kPsPerSecond / c.pclk1_hz;
}

void Dma::request(int stream, int channel_in, Time at) {
  Stream &s = streams_[stream];
  // One transfer per request; a line that stays high asks again.
  while (serves(s, channel_in) && s.source && s.source->dma_request()) {
    if (!transfer(s, stream, at)) break;
  }
}

// Counts the transfers up to and including the next one that raises a flag: half transfer,
// completion or a memory error. Zero means the stream does not serve this channel now.
uint32_t Dma::transfers_to_event(int stream, int channel_in) const {
  const Stream &s = streams_[stream];
  if (!serves(s, channel_in)) return 0;
  // With a count of 10 the half mark is 5, so 5 transfers lead to HTIF and the remaining 5 to
  // TCIF.
  uint32_t n = s.half_done ? s.ndtr : s.ndtr - s.half;
  const uint32_t size = item_size(s.cr);
  const auto [p, avail] = port_.memory(s.mem);
  uint64_t readable = 0;
  // Without MINC the same item is read each time, so memory that holds one item never runs out.
  if (p) readable = (s.cr & MINC) ? avail / size : (avail >= size ? std::numeric_limits<uint64_t>::max() : 0);
  // If 3 items are readable and the event is 5 away, the fourth transfer is the one that fails.
  if (readable < n) n = static_cast<uint32_t>(readable) + 1;  // the transfer that fails
  return n;
}

// Offers a run of halfwords that can be moved without raising a flag. It returns the memory
// pointer, the count and the step in bytes, or an empty batch unless the stream writes 16-bit
// items to exactly this fixed peripheral address.
Dma::Batch Dma::batch(int stream, int channel_in, uint32_t periph) const {
  const Stream &s = streams_[stream];
  if (!serves(s, channel_in) || item_size(s.cr) != 2 || (s.cr & PINC) || s.periph != periph) return {};
  // All but the last of them: that one sets a flag or fails.
  const uint32_t n = transfers_to_event(stream, channel_in);
  // If the very next transfer raises a flag, nothing is left to batch and it has to go through
  // transfer().
  if (n < 2) return {};
  return {port_.memory(s.mem).first, n - 1, (s.cr & MINC) ? 2u : 0u};
}

// Does the bookkeeping for `n` items taken from a batch. No flag is checked here, so `n` must not
// exceed the count that batch() gave. Items are 2 bytes, hence the step.
void Dma::batch_served(int stream, uint32_t n, Time last) {
  Stream &s = streams_[stream];
  if (s.cr & MINC) s.mem += 2 * n;
  s.ndtr -= n;
  s.busy_until = last + item_time();
}

// Moves one item and returns false on a bus error. An error clears EN and raises TEIF before the
// pointers or the count move, so NDTR still includes the failed item.
bool Dma::transfer(Stream &s, int index, Time at) {
  const uint32_t size = item_size(s.cr);
  const auto [p, avail] = port_.memory(s.mem);
  // Starting from zero keeps the upper bytes clear for items of 1 or 2 bytes.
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
  s.busy_until = at + item_time();
  uint32_t f = 0;
  // half_done makes HTIF fire once per enable. A count of 5 has its mark at 2, reached after the
  // third item; a count of 1 has it at 0, so HTIF and TCIF come together.
  if (!s.half_done && s.ndtr <= s.half) {
    s.half_done = true;
    f |= HTIF;
  }
  if (s.ndtr == 0) {
    // Circular mode is refused at enable, so the stream always stops when its count runs out.
    s.cr &= ~EN;
    f |= TCIF;
  }
  if (f) set_flags(s, index, f);
  return true;
}

// Gives the first reason why the stream cannot start as configured, or an empty string when it
// can. The helper string closes the parenthesis that each message opens.
std::string Dma::unmodelled(const Stream &s, int index) const {
  const std::string cr = " in CR " + hex8(s.cr) + ")";
  if (s.flags & TCIF)
    return "EN set while TCIF" + std::to_string(index) + " is still set in " + (index < 4 ? "LISR" : "HISR") +
           " (the event flags must be cleared before the stream is enabled)";
  switch (dir(s.cr)) {
    case 0: return "peripheral-to-memory transfers (CR.DIR = 0" + cr + " are not modelled";
    case 2: return "memory-to-memory transfers (CR.DIR = 2" + cr + " are not available on DMA1";
    case 3: return "CR.DIR = 3 (reserved" + cr + " is not modelled";
    default: break;
  }
  if (s.cr & DBM) return "double-buffer mode (CR.DBM" + cr + " is not modelled";
  if (s.cr & CIRC) return "circular mode (CR.CIRC" + cr + " is not modelled";
  if (s.cr & PFCTRL) return "peripheral flow control (CR.PFCTRL" + cr + " is not modelled";
  if (psize(s.cr) == 3) return "CR.PSIZE = 3 (reserved" + cr + " is not modelled";
  if (s.fcr & DMDIS) return "FIFO mode (FCR.DMDIS in FCR " + hex8(s.fcr) + ") is not modelled";
  if (!s.source || s.source_channel != static_cast<int>(channel(s.cr)))
    return "channel " + std::to_string(channel(s.cr)) + " (CR.CHSEL" + cr +
           " has no modelled peripheral request on this stream";
  return {};
}

void Dma::enable(Stream &s, int index) {
  // In direct mode the hardware forces the bursts to single, MSIZE to PSIZE
  // and PINCOS clear as the stream starts.
  s.cr = (s.cr & ~(kBursts | kMsize | PINCOS)) | (psize(s.cr) << 13);
  // The transfer pointers start from the address registers at every enable,
  // with the count that NDTR holds.
  s.mem = s.m0ar;
  // Transfers advance these working copies, so PAR and M0AR still read back as programmed.
  s.periph = s.par;
  s.half = s.ndtr / 2;
  s.half_done = false;
  // A request already pending is served at once, without waiting for the peripheral to ask again.
  if (s.source && s.source->dma_request()) request(index, s.source_channel, now_);
}

// EN reads 1 until the item in flight has gone; then the stream reports the
// end of its transfer.
void Dma::disable(Stream &s, int index) {
  if (s.busy_until > now_) {
    // The register write has already cleared EN, so it is put back until the item is out. serves()
    // turns the stream away while stop_at is set, so no new item starts.
    s.cr |= EN;
    s.stop_at = s.busy_until;
  } else {
    finish_disable(s, index);
  }
}

// Also raises TCIF when items are left, so a stop by software counts in tc_events like a finished
// transfer.
void Dma::finish_disable(Stream &s, int index) {
  s.cr &= ~EN;
  s.stop_at = kNever;
  set_flags(s, index, TCIF);
}

void Dma::set_flags(Stream &s, int index, uint32_t f) {
  s.flags |= f & kAllFlags;
  // Counts each completion, even when the flag is still set from an earlier one.
  if (f & TCIF) ++s.tc_events;
  update_line(s, index);
}

void Dma::raise_flags(int stream, uint32_t f) { set_flags(streams_[stream], stream, f); }

// The line is the OR of the flags whose interrupt is enabled. It has to be worked out again after
// a change to either side, and the NVIC hears only of a change of level.
void Dma::update_line(Stream &s, int index) {
  const uint32_t enabled_flags = ((s.cr & TCIE) ? TCIF : 0) | ((s.cr & HTIE) ? HTIF : 0) | ((s.cr & TEIE) ? TEIF : 0) |
                                 ((s.cr & DMEIE) ? DMEIF : 0) | ((s.fcr & FEIE) ? FEIF : 0);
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
    case HIFCR: return 0;
    default: break;
  }
  const uint32_t rel = offset - stream_offset(0);
  const Stream &s = streams_[rel / 0x18];
  // Each stream takes 0x18 bytes: a relative offset of 0x7C is 5 * 0x18 + 4, so stream 5, register
  // offset 4.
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
      // Writing 1 clears a flag and 0 leaves it. Bits outside the written lanes count as 0.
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
  // Taken before the merge, so that the code below can tell EN being set or cleared from EN
  // staying as it was.
  const bool was_enabled = enabled(s);
  switch (r) {
    case SxCR: {
      const bool stopping = s.stop_at != kNever;
      // Only a write that really covers the EN bit counts; a write to other bytes of CR passes.
      if (stopping && (lanes & EN) && (value & EN)) {
        refuse("stream " + std::to_string(index),
               "EN set again (CR " + hex8(value) + ") while its software disable is under way (EN still reads 1)");
        return;
      }
      s.cr = merge(s.cr, value, lanes, was_enabled ? kCrWritableEnabled : kCrWritable);
      if (stopping) {
        // Interrupt enables written meanwhile take effect, but EN keeps reading 1 until
        // finish_disable() clears it.
        s.cr |= EN;
      } else if (was_enabled && !enabled(s)) {
        disable(s, index);
      } else if (!was_enabled && enabled(s)) {
        const std::string why = unmodelled(s, index);
        if (!why.empty()) {
          // A refused stream stays off, while the rest of the configuration just written is kept.
          s.cr &= ~EN;
          refuse("stream " + std::to_string(index), why);
          return;
        }
        enable(s, index);
      }
      // Enabling an interrupt whose flag is already set raises the line at once.
      update_line(s, index);
      break;
    }
    case SxNDTR:
      // The count has 16 bits, so one enable moves at most 65535 items.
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
