// The tests' one way of writing a number in hexadecimal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace larkspur_test {

// "0x" and the digits in lower case, at least `digits` of them: hex(0x94) is
// "0x94", hex(0x20000000) "0x20000000", hex(0x44, 8) "0x00000044".
inline std::string hex(uint32_t v, int digits = 1) {
  char s[16];
  std::snprintf(s, sizeof s, "0x%0*x", digits, static_cast<unsigned>(v));
  return s;
}

// A byte as two upper-case digits without a prefix, as the bus notation writes it: "0A".
inline std::string hex2(uint32_t v) {
  char s[4];
  std::snprintf(s, sizeof s, "%02X", static_cast<unsigned>(v & 0xFF));
  return s;
}

}  // namespace larkspur_test
