// The one reader of the I2C1 bus history that the tests share: the events in
// the bus's short notation, grouped into transactions, and read as the
// codec's register operations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hex.h"
#include "vboard/models/i2c.h"

namespace larkspur_test {

// Events in the bus's short notation: "S 94 A 02 A Sr 95 A [E3] N P", bytes
// from a device in brackets, A or N for the acknowledge, "SWRST" and "RESET"
// for a software reset and a reset through the RCC.
inline std::string bus_notation(const std::vector<vboard::I2cEvent> &history, size_t from = 0) {
  using K = vboard::I2cEvent::Kind;
  std::string s;
  for (size_t i = from; i < history.size(); ++i) {
    const vboard::I2cEvent &e = history[i];
    const std::string ack = e.ack ? " A" : " N";
    std::string word;
    switch (e.kind) {
      case K::kStart: word = "S"; break;
      case K::kRepeatedStart: word = "Sr"; break;
      case K::kAddress:
      case K::kWrite: word = hex2(e.byte) + ack; break;
      case K::kRead: word = "[" + hex2(e.byte) + "]" + ack; break;
      case K::kStop: word = "P"; break;
      case K::kSoftwareReset: word = "SWRST"; break;
      case K::kReset: word = "RESET"; break;
    }
    if (!s.empty()) s += ' ';
    s += word;
  }
  return s;
}

// From a START on the bus to the next one, or to the end of the history.
struct I2cTransaction {
  uint8_t address = 0;            // the first address byte, direction bit included
  bool acknowledged = false;      // the device acknowledged that address
  bool read = false;              // an address byte asked the device to send
  std::vector<uint8_t> written;   // bytes from the master, in order
  std::vector<uint8_t> received;  // bytes from the device, in order
  bool stopped = false;           // a STOP ended it
  bool reset = false;             // the peripheral was reset (SWRST or the RCC) before the next START
};

inline std::vector<I2cTransaction> transactions(const std::vector<vboard::I2cEvent> &history, size_t from = 0) {
  using K = vboard::I2cEvent::Kind;
  std::vector<I2cTransaction> out;
  bool addressed = false;
  for (size_t i = from; i < history.size(); ++i) {
    const vboard::I2cEvent &e = history[i];
    if (e.kind == K::kStart) {
      out.emplace_back();
      addressed = false;
      continue;
    }
    if (out.empty()) continue;
    I2cTransaction &t = out.back();
    switch (e.kind) {
      case K::kAddress:
        if (!addressed) t.address = e.byte, t.acknowledged = e.ack;
        addressed = true;
        if (e.byte & 1) t.read = true;
        break;
      case K::kWrite: t.written.push_back(e.byte); break;
      case K::kRead: t.received.push_back(e.byte); break;
      case K::kStop: t.stopped = true; break;
      case K::kSoftwareReset:
      case K::kReset: t.reset = true; break;
      case K::kStart:
      case K::kRepeatedStart: break;
    }
  }
  return out;
}

// A transaction as an operation on the codec's registers: "W rr=vv" for a
// write, "R rr" for a read of the register the map byte named, with
// " failed" when the peripheral was reset before it ended; "?" stands for
// a map byte that never went out.
inline std::string register_op(const I2cTransaction &t) {
  const std::string map = t.written.empty() ? "?" : hex2(t.written[0]);
  std::string op;
  if (!t.received.empty()) {
    op = "R " + map;
  } else if (t.written.size() >= 2) {
    op = "W " + map + "=" + hex2(t.written[1]);
  } else {
    op = t.written.empty() ? "?" : "? " + map;
  }
  return t.reset ? op + " failed" : op;
}

inline std::vector<std::string> register_ops(const std::vector<vboard::I2cEvent> &history, size_t from = 0) {
  std::vector<std::string> ops;
  for (const I2cTransaction &t : transactions(history, from)) ops.push_back(register_op(t));
  return ops;
}

}  // namespace larkspur_test
