// Windows cursor files (.cur) read without the system: the icon directory of type 2, the hot
// spot of the chosen entry, and its image, a device-independent bitmap with its AND mask or a PNG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qv::formats {

struct CCursorImage {
  int width = 0;
  int height = 0;
  int xHot = 0;
  int yHot = 0;
  std::vector<std::uint32_t> argb;  // premultiplied, rows top to bottom
};

// The entry nearest to the standard pointer size (32 pixels), the larger one on a tie.
// Pixels the AND mask marks as inverting the screen are drawn black: X cursor images have no
// inversion. Nothing for a file that is not a readable cursor.
std::optional<CCursorImage> ParseCursorFile(const std::uint8_t* data, std::size_t size);

}  // namespace qv::formats
