/*
 * Matches the leading bytes of a buffer against fixed signatures and returns the first media type
 * that fits, checking in a fixed order in detect. Small helpers compare bytes at an offset and
 * read integers of either byte order. Separate functions settle the formats that one signature
 * cannot: ISO base media brands, EBML names, Ogg codecs, MPEG frame headers, BMP and ICO headers,
 * font table counts and HTML. Earlier checks win over later ones that could match the same bytes,
 * so the weakest tests, MPEG frame sync and HTML, run last.
 */
#include "wlib/filetype/filetype.h"

#include <algorithm>
#include <array>

namespace wlib::filetype {
namespace {

using namespace std::string_view_literals;
using Bytes = std::span<const std::uint8_t>;

// True when sig lies at offset. The size test uses two comparisons so that offset + sig.size() is
// never computed: with a 10-byte buffer and offset 257, the first comparison already returns
// false. An empty sig matches at any offset up to the size.
bool at(Bytes b, std::size_t offset, std::string_view sig) {
  if (b.size() < offset || b.size() - offset < sig.size()) return false;
  for (std::size_t i = 0; i < sig.size(); ++i)
    if (b[offset + i] != static_cast<std::uint8_t>(sig[i])) return false;
  return true;
}

// These readers do no bounds check. Each caller must already know that o + 4 bytes (o + 2 for the
// 16-bit readers) are present.
std::uint32_t be32(Bytes b, std::size_t o) {
  return std::uint32_t{b[o]} << 24 | std::uint32_t{b[o + 1]} << 16 | std::uint32_t{b[o + 2]} << 8 | b[o + 3];
}
std::uint32_t le32(Bytes b, std::size_t o) {
  return std::uint32_t{b[o + 3]} << 24 | std::uint32_t{b[o + 2]} << 16 | std::uint32_t{b[o + 1]} << 8 | b[o];
}
std::uint16_t be16(Bytes b, std::size_t o) {
  return static_cast<std::uint16_t>(b[o] << 8 | b[o + 1]);
}
std::uint16_t le16(Bytes b, std::size_t o) {
  return static_cast<std::uint16_t>(b[o + 1] << 8 | b[o]);
}

// ISO base media files ("ftyp" box first): the brands decide.
std::optional<std::string_view> iso_bmff(Bytes b) {
  // Sixteen bytes cover the box size, the type, the major brand at 8 and the four bytes at 12,
  // which the brand scan skips.
  if (b.size() < 16 || !at(b, 4, "ftyp")) return std::nullopt;
  const std::uint32_t box = be32(b, 0);
  if (box < 16) return std::nullopt;
  const auto brand_at = [&](std::size_t o) {
    return std::string_view(reinterpret_cast<const char*>(b.data() + o), 4);
  };
  const std::string_view major = brand_at(8);
  // Brands are scanned only inside the first box and inside the buffer. A 24-byte box in a
  // 100-byte buffer gives end 24, so the brands at 16 and 20 are read.
  const std::size_t end = std::min<std::size_t>(box, b.size());
  const auto has = [&](std::string_view brand) {
    if (major == brand) return true;
    for (std::size_t o = 16; o + 4 <= end; o += 4)
      if (brand_at(o) == brand) return true;
    return false;
  };
  if (major == "avif" || major == "avis") return "image/avif";
  if (major == "heic" || major == "heix" || major == "heim" || major == "heis") return "image/heic";
  if (major == "hevc" || major == "hevx") return "image/heic-sequence";
  if (major == "mif1" || major == "msf1") {
    if (has("avif") || has("avis")) return "image/avif";
    if (has("heic") || has("heix")) return "image/heic";
    return "image/heif";
  }
  if (major == "M4A " || major == "M4B " || major == "M4P " || major == "F4A " || major == "F4B ")
    return "audio/mp4";
  if (major == "qt  ") return "video/quicktime";
  if (major.starts_with("3gp")) return "video/3gpp";
  if (major.starts_with("3g2")) return "video/3gpp2";
  // This brand yields no type at all rather than the video/mp4 fallback, so detect goes on with
  // its later checks.
  if (major == "crx ") return std::nullopt;
  return "video/mp4";
}

// EBML files: the DocType element names WebM or Matroska.
std::string_view ebml(Bytes b) {
  // The search covers only the first 4096 bytes and starts after the 4-byte magic. i + 3 < limit
  // keeps the size byte in range, and at() bounds the name itself.
  const std::size_t limit = std::min<std::size_t>(b.size(), 4096);
  for (std::size_t i = 4; i + 3 < limit; ++i) {
    if (b[i] != 0x42 || b[i + 1] != 0x82) continue;
    // One-byte size (0x80 | n), the common encoding of a short DocType.
    const std::uint8_t size = b[i + 2];
    if ((size & 0x80) == 0) continue;
    const std::size_t n = size & 0x7F;
    if (n == 4 && at(b, i + 3, "webm")) return "video/webm";
    if (n == 8 && at(b, i + 3, "matroska")) return "video/x-matroska";
  }
  // An EBML file whose name is not found, or whose name is written with a longer size, counts as
  // Matroska.
  return "video/x-matroska";
}

std::string_view ogg(Bytes b) {
  // The codec header is looked for at offset 28. A fishead stream is followed by a Theora header
  // at 92. Every other layout falls back to audio/ogg.
  if (at(b, 28, "OpusHead")) return "audio/opus";
  if (at(b, 28, "\x80theora")) return "video/ogg";
  if (at(b, 28, "fishead\0"sv) && at(b, 92, "\x80theora")) return "video/ogg";
  return "audio/ogg";
}

// An MPEG audio frame header, or an ADTS (AAC) header, at the front.
std::optional<std::string_view> mpeg_audio(Bytes b) {
  if (b.size() < 4 || b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return std::nullopt;
  // version and layer are the two-bit fields in bits 4-3 and 2-1 of the second byte. For FF FB 90:
  // version is 3, layer is 1, bitrate index is 9 and rate index is 0, giving audio/mpeg.
  const unsigned version = (b[1] >> 3) & 3, layer = (b[1] >> 1) & 3;
  // For FF F1 50: the layer is 0, the second byte's high nibble is F, and the index in bits 5-2 of
  // the third byte is 4, so the result is audio/aac.
  if (layer == 0) {
    // ADTS: 12-bit sync, layer 0, a defined sampling-frequency index.
    if ((b[1] & 0xF0) == 0xF0 && ((b[2] >> 2) & 0xF) < 13) return "audio/aac";
    return std::nullopt;
  }
  const unsigned bitrate = b[2] >> 4, rate = (b[2] >> 2) & 3;
  // Rejecting version value 1, bitrate indexes 0 and 15, and rate index 3 narrows which bytes
  // count as a frame header.
  if (version == 1 || bitrate == 15 || bitrate == 0 || rate == 3) return std::nullopt;
  return "audio/mpeg";
}

bool is_bmp(Bytes b) {
  if (b.size() < 18 || !at(b, 0, "BM")) return false;
  if (le32(b, 6) != 0) return false;  // reserved
  static constexpr std::array<std::uint32_t, 8> kHeaderSizes = {12, 16, 40, 52, 56, 64, 108, 124};
  return std::find(kHeaderSizes.begin(), kHeaderSizes.end(), le32(b, 14)) != kHeaderSizes.end();
}

bool is_ico(Bytes b) {
  // After four fixed bytes, the little-endian count at 4 must be nonzero. With fewer than 10 bytes
  // the entry byte cannot be checked, so the signature alone is accepted.
  if (b.size() < 6 || !at(b, 0, "\0\0\1\0"sv) || le16(b, 4) == 0) return false;
  return b.size() < 10 || b[9] == 0;  // the first entry's reserved byte
}

bool is_sfnt(Bytes b) {
  if (b.size() < 12) return false;
  const std::uint16_t tables = be16(b, 4);
  return tables >= 1 && tables <= 128;
}

// Only a-z is changed; every other byte, non-ASCII included, passes through unchanged for
// comparison with the upper-case patterns.
char upper(std::uint8_t c) {
  return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
}

// The HTML rule of the MIME Sniffing Standard: after leading white space, one
// of the patterns (ASCII case-insensitive) followed by a blank or ">".
bool is_html(Bytes b) {
  static constexpr std::string_view kPatterns[] = {
      "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
      "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
  std::size_t i = 0;
  while (i < b.size() && (b[i] == 0x09 || b[i] == 0x0A || b[i] == 0x0C || b[i] == 0x0D || b[i] == 0x20)) ++i;
  for (std::string_view p : kPatterns) {
    // One byte must follow the pattern, so "<P" at the very end of the buffer does not match.
    if (b.size() - i < p.size() + 1) continue;
    bool same = true;
    for (std::size_t k = 0; k < p.size() && same; ++k) same = upper(b[i + k]) == p[k];
    if (!same) continue;
    const std::uint8_t next = b[i + p.size()];
    // Because only a space or ">" may follow, "<B" fails on "<BODY>" at the "O", and the loop
    // reaches "<BODY". For "  <html>": i is 2, "<HTML" matches, and ">" follows.
    if (next == 0x20 || next == 0x3E) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string_view> detect(std::span<const std::uint8_t> b) {
  // Images.
  if (at(b, 0, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (at(b, 0, "\xFF\xD8\xFF")) return "image/jpeg";
  if (at(b, 0, "GIF87a") || at(b, 0, "GIF89a")) return "image/gif";
  if (at(b, 0, "RIFF")) {
    if (at(b, 8, "WEBP")) return "image/webp";
    if (at(b, 8, "WAVE")) return "audio/wav";
    if (at(b, 8, "AVI ")) return "video/x-msvideo";
  }
  if (is_bmp(b)) return "image/bmp";
  if (is_ico(b)) return "image/vnd.microsoft.icon";
  if (at(b, 0, "II*\0"sv) || at(b, 0, "MM\0*"sv) || at(b, 0, "II+\0"sv) || at(b, 0, "MM\0+"sv))
    return "image/tiff";
  if (at(b, 0, "\xFF\x0A") || at(b, 0, "\0\0\0\x0CJXL \r\n\x87\n"sv)) return "image/jxl";
  if (at(b, 0, "8BPS\0\1"sv) || at(b, 0, "8BPS\0\2"sv)) return "image/vnd.adobe.photoshop";
  if (auto t = iso_bmff(b)) return t;
  if (b.size() >= 12 && b[0] == 0 && (at(b, 4, "moov") || at(b, 4, "wide"))) return "video/quicktime";

  // Audio and video.
  if (at(b, 0, "ID3") && b.size() >= 10 && b[3] < 0xFF) return "audio/mpeg";
  if (at(b, 0, "fLaC")) return "audio/flac";
  if (at(b, 0, "OggS\0"sv)) return ogg(b);
  if (at(b, 0, "MThd\0\0\0\6"sv)) return "audio/midi";
  if (at(b, 0, "\x1A\x45\xDF\xA3")) return ebml(b);
  if (at(b, 0, "FLV\1")) return "video/x-flv";

  // Fonts.
  if (at(b, 0, "wOFF")) return "font/woff";
  if (at(b, 0, "wOF2")) return "font/woff2";
  if (at(b, 0, "OTTO") && is_sfnt(b)) return "font/otf";
  if ((at(b, 0, "\0\1\0\0"sv) || at(b, 0, "true")) && is_sfnt(b)) return "font/ttf";
  if (at(b, 0, "ttcf")) return "font/collection";

  // Archives and compressed streams.
  if (at(b, 0, "PK\3\4") || at(b, 0, "PK\5\6") || at(b, 0, "PK\7\x08")) return "application/zip";
  if (at(b, 0, "\x1F\x8B\x08")) return "application/gzip";
  if (at(b, 0, "7z\xBC\xAF\x27\x1C")) return "application/x-7z-compressed";
  if (at(b, 0, "Rar!\x1A\x07\0"sv) || at(b, 0, "Rar!\x1A\x07\1\0"sv)) return "application/vnd.rar";
  // The literal is split because a hex escape takes every following hex digit: written as one
  // piece, \xFD7 would be read as a single escape.
  if (at(b, 0,
         "\xFD"
         "7zXZ\0"sv))
    return "application/x-xz";
  if (at(b, 0, "BZh") && b.size() >= 4 && b[3] >= '1' && b[3] <= '9') return "application/x-bzip2";
  if (at(b, 0, "\x28\xB5\x2F\xFD")) return "application/zstd";
  // The magic sits at offset 257, so a buffer shorter than 263 bytes never matches either form.
  if (at(b, 257, "ustar\0"sv) || at(b, 257, "ustar  \0"sv)) return "application/x-tar";

  // Documents.
  if (at(b, 0, "%PDF-")) return "application/pdf";
  if (at(b, 0, "{\\rtf")) return "application/rtf";
  if (at(b, 0, "%!PS-Adobe-")) return "application/postscript";

  // Frame-synchronised audio last: its signature is the weakest.
  if (auto t = mpeg_audio(b)) return t;

  if (is_html(b)) return "text/html";
  return std::nullopt;
}

}  // namespace wlib::filetype
