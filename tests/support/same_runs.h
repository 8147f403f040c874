// Two runs of one scenario, with the board's shortcuts on and off, compared
// record by record: the first entry where two records part, in words.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "hex.h"
#include "vboard/board.h"

namespace larkspur_test {

// What the board records, and what the tests record of a run.
struct ExceptionEvent {
  int exc;
  bool entry;
  vboard::Time time;
  // Both counts take part in the comparison, so two runs whose exceptions agree in number,
  // direction and time still part if either count differs.
  uint64_t cycles, busy;
};

// Prints each field that key() compares for this type, so the differing one shows up in the
// failure message.
inline std::string show(const vboard::BusAccess &a) {
  return std::to_string(a.time) + " ps pc " + hex(a.pc) + (a.write ? " write " : " read ") + hex(a.addr) + "/" +
         std::to_string(a.size) + " " + hex(a.value) + (a.gated ? " gated" : "");
}
inline std::string show(const vboard::PinChange &c) {
  return std::to_string(c.time) + " ps P" + c.port + std::to_string(c.pin) + "=" + std::to_string(c.level);
}
inline std::string show(const vboard::I2cEvent &e) { return std::to_string(e.time) + " ps " + vboard::to_string(e); }
inline std::string show(const ExceptionEvent &e) {
  return std::string(e.entry ? "entry " : "return ") + std::to_string(e.exc) + " at " + std::to_string(e.time) +
         " ps, cycle " + std::to_string(e.cycles) + ", busy " + std::to_string(e.busy);
}
// The unary plus promotes a uint8_t to int, so 65 prints as "65" and not as "A". Strings have no
// unary plus and need their own overload.
template <class T>
std::string show(const T &v) {
  std::ostringstream o;
  o << +v;
  return o.str();
}
inline std::string show(const std::string &s) { return s; }
template <class... T>
std::string show(const std::tuple<T...> &t) {
  std::ostringstream o;
  std::apply([&](const auto &...v) { ((o << +v << " "), ...); }, t);
  return o.str();
}

// The tuple refers to the record's fields and copies nothing, so the record must outlive it. A
// field left out here would differ unnoticed.
inline auto key(const vboard::BusAccess &a) {
  return std::tie(a.time, a.pc, a.addr, a.size, a.write, a.value, a.gated);
}
inline auto key(const vboard::PinChange &c) { return std::tie(c.time, c.port, c.pin, c.level); }
inline auto key(const vboard::I2cEvent &e) { return std::tie(e.time, e.kind, e.byte, e.ack); }
inline auto key(const ExceptionEvent &e) { return std::tie(e.exc, e.entry, e.time, e.cycles, e.busy); }
// Takes types that bring their own ==, such as numbers, strings and tuples. An overload for
// another vboard type has to stand above same(), or its lookup won't find it.
template <class T>
const T &key(const T &v) {
  return v;
}

// The first entry where two lists part, in words.
template <class T>
::testing::AssertionResult same(const char *what, const std::vector<T> &on, const std::vector<T> &off) {
  // The common part goes first: {1,2,3} against {1,5} reports entry 1, not the lengths.
  for (size_t i = 0; i < std::min(on.size(), off.size()); ++i)
    if (!(key(on[i]) == key(off[i])))
      return ::testing::AssertionFailure() << what << " part at entry " << i << ": " << show(on[i])
                                           << " with the shortcuts, " << show(off[i]) << " without";
  // Reached only when the shorter list is the start of the longer one.
  if (on.size() != off.size())
    return ::testing::AssertionFailure() << what << ": " << on.size() << " entries with the shortcuts, " << off.size()
                                         << " without";
  // Two empty lists count as the same.
  return ::testing::AssertionSuccess();
}

}  // namespace larkspur_test
