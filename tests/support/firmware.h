// Where the tests find the firmware images that the cross build produced.
#pragma once

#include <string>

namespace larkspur_test {

inline std::string image_path(const std::string &name) { return std::string(LARKSPUR_FIRMWARE_DIR) + "/" + name; }

}  // namespace larkspur_test
