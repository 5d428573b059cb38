/*
 * Checks the application's built-in window icon and its icon files against the PNG and ICO files
 * in the source tree's icons folder. It uses a small PNG reader built on zlib. decode_png walks
 * the chunks, checks each CRC, joins the IDAT data, inflates it and undoes each row's filter to
 * give RGBA rows. One test compares the built-in 16-pixel icon with the decoded 16x16.png. The
 * other reads icon.ico's directory and decodes each of its nine images, comparing some byte for
 * byte with the bundle's PNG files.
 */
#include "window_icon.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
// VELLOOM_SOURCE_DIR is given at build time.
const fs::path kIcons = fs::path(VELLOOM_SOURCE_DIR) / "icons";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Big-endian read, as PNG stores numbers: bytes 00 00 01 00 give 256. Each byte goes through
// uint8_t first, so a char above 0x7F does not sign-extend.
std::uint32_t be32(const std::string& s, std::size_t o) {
  return std::uint32_t(std::uint8_t(s[o])) << 24 | std::uint32_t(std::uint8_t(s[o + 1])) << 16 |
         std::uint32_t(std::uint8_t(s[o + 2])) << 8 | std::uint8_t(s[o + 3]);
}
// Little-endian reads, as ICO stores numbers: bytes 10 00 give 16.
std::uint32_t le32(const std::string& s, std::size_t o) {
  return std::uint32_t(std::uint8_t(s[o + 3])) << 24 | std::uint32_t(std::uint8_t(s[o + 2])) << 16 |
         std::uint32_t(std::uint8_t(s[o + 1])) << 8 | std::uint8_t(s[o]);
}
std::uint16_t le16(const std::string& s, std::size_t o) {
  return static_cast<std::uint16_t>(std::uint8_t(s[o + 1]) << 8 | std::uint8_t(s[o]));
}

struct Image {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // straight alpha, top row first
};

// Decodes an 8-bit RGBA, non-interlaced PNG; nullopt for anything else.
std::optional<Image> decode_png(const std::string& png) {
  // Anything without the 8-byte PNG signature is rejected.
  if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1A\n") != 0) return std::nullopt;
  Image img;
  std::string idat;
  // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, hence the 12 bytes added
  // to len.
  for (std::size_t o = 8; o + 12 <= png.size();) {
    const std::uint32_t len = be32(png, o);
    const std::string kind = png.substr(o + 4, 4);
    // The whole chunk, CRC included, must fit before anything is read from it.
    if (o + 12 + len > png.size()) return std::nullopt;
    const std::string data = png.substr(o + 8, len);
    // The CRC covers the type and the data (len + 4 bytes from o + 4), not the length field.
    if (static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png.data() + o + 4), len + 4)) !=
        be32(png, o + 8 + len))
      return std::nullopt;
    if (kind == "IHDR") {
      img.width = be32(data, 0);
      img.height = be32(data, 4);
      // Bytes 8 to 12 of IHDR must be: bit depth 8, colour type 6 (RGBA), and zero compression,
      // filter and interlace. Any other form is refused.
      if (data.substr(8, 5) != std::string("\x08\x06\0\0\0", 5)) return std::nullopt;
    } else if (kind == "IDAT") {
      idat += data;
    }
    o += 12 + len;
  }
  // Four bytes per pixel. Each raw row also starts with a filter byte: 16 pixels wide gives a
  // stride of 64 and 65 raw bytes per row.
  const std::size_t stride = img.width * 4;
  std::vector<std::uint8_t> raw(img.height * (stride + 1));
  uLongf raw_size = raw.size();
  // The inflated data must be exactly height rows of stride + 1 bytes.
  if (uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
      raw_size != raw.size())
    return std::nullopt;
  img.rgba.resize(img.height * stride);
  for (std::size_t y = 0; y < img.height; ++y) {
    const std::uint8_t filter = raw[y * (stride + 1)];
    const std::uint8_t* in = &raw[y * (stride + 1) + 1];
    std::uint8_t* out = &img.rgba[y * stride];
    const std::uint8_t* up = y ? &img.rgba[(y - 1) * stride] : nullptr;
    for (std::size_t x = 0; x < stride; ++x) {
      // a is the byte one pixel to the left, b the byte above, c the one above-left. All come from
      // rows already decoded, and each is 0 past the image edge.
      const int a = x >= 4 ? out[x - 4] : 0, b = up ? up[x] : 0, c = (up && x >= 4) ? up[x - 4] : 0;
      int pred = 0;
      switch (filter) {
        case 0:
          pred = 0;
          break;
        case 1:
          pred = a;
          break;
        case 2:
          pred = b;
          break;
        case 3:
          // Average filter, rounded down: a = 10, b = 21 gives 15.
          pred = (a + b) / 2;
          break;
        case 4: {
          // Paeth filter: takes the neighbour closest to a + b - c, preferring a, then b, on ties.
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
          break;
        }
        default:
          return std::nullopt;
      }
      // The sum wraps modulo 256 through the uint8_t cast, as PNG filters require.
      out[x] = static_cast<std::uint8_t>(in[x] + pred);
    }
  }
  return img;
}

TEST(WindowIcon, IsThe16PixelImageInPlace) {
  const fw::IconRgba icon = velloom::default_window_icon();
  EXPECT_EQ(icon.width, 16u);
  EXPECT_EQ(icon.height, 16u);
  ASSERT_NE(icon.rgba, nullptr);
  // Used where it lies: every call names the same bytes.
  EXPECT_EQ(velloom::default_window_icon().rgba, icon.rgba);
  const auto png = decode_png(read_file(kIcons / "16x16.png"));
  ASSERT_TRUE(png.has_value());
  ASSERT_EQ(png->width, 16u);
  ASSERT_EQ(png->rgba.size(), 1024u);
  // 16 x 16 pixels x 4 bytes = 1024 bytes, compared byte for byte.
  EXPECT_EQ(std::vector<std::uint8_t>(icon.rgba, icon.rgba + 1024), png->rgba);
}

TEST(WindowIcon, IconGroupHoldsNinePngImages) {
  const std::string ico = read_file(kIcons / "icon.ico");
  ASSERT_GE(ico.size(), 6u);
  // ICO header: reserved 0, type 1 (icon), and an image count that must be 9.
  EXPECT_EQ(le16(ico, 0), 0);
  EXPECT_EQ(le16(ico, 2), 1);
  ASSERT_EQ(le16(ico, 4), 9);
  const std::uint32_t sizes[] = {16, 20, 24, 32, 40, 48, 64, 128, 256};
  for (std::size_t i = 0; i < 9; ++i) {
    SCOPED_TRACE(sizes[i]);
    // Directory entries are 16 bytes each and follow the 6-byte header.
    const std::size_t e = 6 + 16 * i;
    // ICO writes a dimension of 256 as 0 in its one-byte fields.
    const std::uint32_t dim = sizes[i] == 256 ? 0 : sizes[i];
    EXPECT_EQ(std::uint8_t(ico[e]), dim);
    EXPECT_EQ(std::uint8_t(ico[e + 1]), dim);
    EXPECT_EQ(le16(ico, e + 4), 1);   // planes
    EXPECT_EQ(le16(ico, e + 6), 32);  // bits per pixel
    const std::uint32_t size = le32(ico, e + 8), offset = le32(ico, e + 12);
    // The image's offset and size must lie within the file before substr is used.
    ASSERT_LE(std::size_t(offset) + size, ico.size());
    const std::string png = ico.substr(offset, size);
    const auto img = decode_png(png);
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(img->width, sizes[i]);
    EXPECT_EQ(img->height, sizes[i]);
    // The bundle's PNG files are the same images.
    const char* file = sizes[i] == 16    ? "16x16.png"
                       : sizes[i] == 32  ? "32x32.png"
                       : sizes[i] == 128 ? "128x128.png"
                       : sizes[i] == 256 ? "128x128@2x.png"
                                         : nullptr;
    if (file) {
      EXPECT_EQ(read_file(kIcons / file), png) << file;
    }
  }
}

}  // namespace
