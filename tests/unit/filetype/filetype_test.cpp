/*
 * Tests wlib::filetype::detect, which takes a byte span and returns a MIME type or nothing. The
 * helpers build inputs: detect wraps a std::string as bytes, ftyp builds a file whose first box is
 * "ftyp" followed by an empty "free" box, and at places a signature after zero bytes. One table
 * maps named samples, including near misses that must give nothing, to expected types. Another
 * feeds every prefix of several samples to detect so sanitizers can catch reads past the end.
 */
#include "wlib/filetype/filetype.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_literals;

// Reinterprets the string's chars as uint8_t, so samples can be written as string literals; the s
// suffix keeps their embedded NULs.
std::optional<std::string_view> detect(const std::string& s) {
  return wlib::filetype::detect({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

// A file whose first box is "ftyp" with the given brands.
std::string ftyp(std::string_view major, std::vector<std::string_view> compatible = {}) {
  // Box length: 4 bytes of size, 4 of "ftyp", 4 of major brand, 4 of minor version, then 4 per
  // compatible brand; two brands give 24.
  const std::size_t size = 16 + 4 * compatible.size();
  // The size is a big-endian 32-bit field with only its low byte set, so a box must stay under 256
  // bytes.
  std::string s = {0, 0, 0, static_cast<char>(size)};
  s += "ftyp";
  s += major;
  // Zero minor version; the s literal keeps all four NULs, which a plain char pointer would cut at
  // the first.
  s += "\0\0\0\0"s;
  for (auto b : compatible) s += b;
  // An 8-byte empty "free" box follows, so the data goes on past the ftyp box.
  return s +
         "\0\0\0\x08"
         "free"s;
}

// Prefixes sig with offset zero bytes, for example tar's magic at 257.
std::string at(std::size_t offset, std::string_view sig) {
  return std::string(offset, '\0') + std::string(sig);
}

TEST(Filetype, Signatures) {
  struct Case {
    std::string name;
    std::string content;
    std::optional<std::string_view> type;
  };
  // Rows next to a signature check that detect looks past the magic: BM followed by text, an icon
  // with zero images, bad frame bitrate or rate, a TrueType header with no tables, bzip2 level 0,
  // a too-short ftyp box. Ogg types depend on the payload at offset 28, ftyp types on major or
  // compatible brands. HTML needs optional tab, newline, form feed, CR or space, then a listed tag
  // or comment opener followed by a space or ">".
  const Case cases[] = {
      // Images.
      {"png", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, "image/png"},
      {"jpeg jfif", "\xFF\xD8\xFF\xE0\0\x10JFIF\0"s, "image/jpeg"},
      {"jpeg exif",
       "\xFF\xD8\xFF\xE1\0\x10"
       "Exif"s,
       "image/jpeg"},
      {"gif87", "GIF87a\x01\0\x01\0"s, "image/gif"},
      {"gif89", "GIF89a\x01\0\x01\0"s, "image/gif"},
      {"webp", "RIFF\x1A\0\0\0WEBPVP8L"s, "image/webp"},
      {"bmp", "BM\x3A\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0"s, "image/bmp"},
      {"BM text", "BMW is a car maker, not a bitmap"s, std::nullopt},
      {"ico", "\0\0\1\0\1\0\x10\x10\0\0\1\0"s, "image/vnd.microsoft.icon"},
      {"ico no images", "\0\0\1\0\0\0\x10\x10\0\0"s, std::nullopt},
      {"tiff le", "II*\0\x08\0\0\0"s, "image/tiff"},
      {"tiff be", "MM\0*\0\0\0\x08"s, "image/tiff"},
      {"bigtiff", "II+\0\x08\0\0\0"s, "image/tiff"},
      {"avif", ftyp("avif", {"mif1", "miaf"}), "image/avif"},
      {"avif sequence", ftyp("avis", {"avif"}), "image/avif"},
      {"avif by compatible brand", ftyp("mif1", {"avif"}), "image/avif"},
      {"heic", ftyp("heic", {"mif1"}), "image/heic"},
      {"heif", ftyp("mif1", {"miaf"}), "image/heif"},
      {"jxl codestream", "\xFF\x0A\xFA\x1F"s, "image/jxl"},
      {"jxl container",
       "\0\0\0\x0CJXL \r\n\x87\n\0\0\0\x14"
       "ftypjxl "s,
       "image/jxl"},
      {"psd", "8BPS\0\1\0\0\0\0\0\0"s, "image/vnd.adobe.photoshop"},
      // Audio.
      {"mp3 id3", "ID3\x04\0\0\0\0\0\x23"s, "audio/mpeg"},
      {"mp3 frame", "\xFF\xFB\x90\x64\0\0\0\0"s, "audio/mpeg"},
      {"mp3 mpeg2 frame", "\xFF\xF3\x48\xC4\0\0"s, "audio/mpeg"},
      {"aac adts", "\xFF\xF1\x50\x80\x02\x1F\xFC"s, "audio/aac"},
      {"bad frame bitrate", "\xFF\xFB\xF0\x64"s, std::nullopt},
      {"bad frame rate", "\xFF\xFB\x9C\x64"s, std::nullopt},
      {"flac", "fLaC\0\0\0\x22"s, "audio/flac"},
      {"ogg vorbis", "OggS\0\2"s + std::string(22, '\0') + "\x01vorbis"s, "audio/ogg"},
      {"opus", "OggS\0\2"s + std::string(22, '\0') + "OpusHead"s, "audio/opus"},
      {"ogg theora", "OggS\0\2"s + std::string(22, '\0') + "\x80theora"s, "video/ogg"},
      {"wav", "RIFF\x24\0\0\0WAVEfmt "s, "audio/wav"},
      {"m4a", ftyp("M4A ", {"M4A ", "mp42", "isom"}), "audio/mp4"},
      {"midi", "MThd\0\0\0\6\0\1\0\2"s, "audio/midi"},
      // Video.
      {"mp4 isom", ftyp("isom", {"isom", "iso2", "avc1", "mp41"}), "video/mp4"},
      {"mp4 mp42", ftyp("mp42", {"mp42", "isom"}), "video/mp4"},
      {"mp4 dash", ftyp("dash", {"iso6"}), "video/mp4"},
      {"mov ftyp", ftyp("qt  ", {"qt  "}), "video/quicktime"},
      {"mov moov", "\0\0\0\x6Cmoov\0\0\0\x6Cmvhd"s, "video/quicktime"},
      {"3gp", ftyp("3gp5", {"3gp5", "isom"}), "video/3gpp"},
      {"webm", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\xF7\x81\x01\x42\x82\x84webm\x42\x87"s, "video/webm"},
      {"matroska", "\x1A\x45\xDF\xA3\xA3\x42\x86\x81\x01\x42\x82\x88matroska\x42\x87"s, "video/x-matroska"},
      {"avi",
       "RIFF\x24\0\0\0"
       "AVI LIST"s,
       "video/x-msvideo"},
      {"flv", "FLV\x01\x05\0\0\0\x09"s, "video/x-flv"},
      {"ftyp too short",
       "\0\0\0\x08"
       "ftypisom"s,
       std::nullopt},
      // Fonts.
      {"woff", "wOFF\0\1\0\0"s, "font/woff"},
      {"woff2", "wOF2\0\1\0\0"s, "font/woff2"},
      {"ttf", "\0\1\0\0\0\x0E\0\x80\0\3\0\x60"s, "font/ttf"},
      {"ttf apple", "true\0\x0E\0\x80\0\3\0\x60"s, "font/ttf"},
      {"otf", "OTTO\0\x0C\0\x80\0\3\0\x40"s, "font/otf"},
      {"ttf no tables", "\0\1\0\0\0\0\0\x80\0\3\0\x60"s, std::nullopt},
      // Archives.
      {"zip", "PK\3\4\x14\0\0\0"s, "application/zip"},
      {"zip empty", "PK\5\6\0\0\0\0"s, "application/zip"},
      {"gzip", "\x1F\x8B\x08\0\0\0\0\0"s, "application/gzip"},
      {"7z", "7z\xBC\xAF\x27\x1C\0\4"s, "application/x-7z-compressed"},
      {"rar4", "Rar!\x1A\x07\0\xCF"s, "application/vnd.rar"},
      {"rar5", "Rar!\x1A\x07\1\0"s, "application/vnd.rar"},
      {"xz",
       "\xFD"
       "7zXZ\0\0\4"s,
       "application/x-xz"},
      {"bzip2", "BZh91AY&SY"s, "application/x-bzip2"},
      {"bzip2 bad level", "BZh0"s, std::nullopt},
      {"zstd", "\x28\xB5\x2F\xFD\x04\0"s, "application/zstd"},
      {"tar posix",
       at(257,
          "ustar\0"
          "00"s),
       "application/x-tar"},
      {"tar gnu", at(257, "ustar  \0"s), "application/x-tar"},
      // Documents.
      {"pdf", "%PDF-1.7\n"s, "application/pdf"},
      {"rtf", "{\\rtf1\\ansi"s, "application/rtf"},
      {"postscript", "%!PS-Adobe-3.0\n"s, "application/postscript"},
      // HTML by the sniffing rule.
      {"doctype", "<!DOCTYPE html>\n<html>"s, "text/html"},
      {"doctype lower", "<!doctype html>"s, "text/html"},
      {"doctype mixed", "<!DocType HtMl>"s, "text/html"},
      {"leading white space", "\t\n\x0C\r <html lang=\"zh\">"s, "text/html"},
      {"head", "<HEAD>"s, "text/html"},
      {"script", "<script src=x>"s, "text/html"},
      {"iframe", "<iframe>"s, "text/html"},
      {"h1", "<h1>title"s, "text/html"},
      {"div", "<div class=a>"s, "text/html"},
      {"font", "<font>"s, "text/html"},
      {"table", "<table>"s, "text/html"},
      {"a", "<a href=x>"s, "text/html"},
      {"style", "<style>"s, "text/html"},
      {"title", "<title>"s, "text/html"},
      {"b", "<b>bold"s, "text/html"},
      {"body", "<body>"s, "text/html"},
      {"br", "<br>"s, "text/html"},
      {"p", "<p>para"s, "text/html"},
      {"comment", "<!-- c -->"s, "text/html"},
      {"comment then tag", "<!-->"s, "text/html"},
      {"tag not terminated", "<abbr>"s, std::nullopt},
      {"pattern at the end", "<html"s, std::nullopt},
      {"tag then slash", "<br/>"s, std::nullopt},
      {"vertical tab not white space", "\x0B<html>"s, std::nullopt},
      {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"s, std::nullopt},
      {"xml", "<?xml version=\"1.0\"?>"s, std::nullopt},
      // Text and nothing.
      {"javascript", "window.x = 1; // <html>"s, std::nullopt},
      {"json", "{\"a\": [1, 2]}"s, std::nullopt},
      {"css", "body { margin: 0 }"s, std::nullopt},
      {"utf-8 text", "墨屿鹿"s, std::nullopt},
      {"empty", ""s, std::nullopt},
      {"one byte", "\xFF"s, std::nullopt},
      {"riff unknown", "RIFF\0\0\0\0ABCD"s, std::nullopt},
      {"png cut short", "\x89PNG\r\n"s, std::nullopt},
  };
  // SCOPED_TRACE names the failing row, which the optional comparison alone would not show.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detect(c.content), c.type);
  }
}

// Each sample is cut to every length from zero to full. The result is ignored, because only memory
// errors matter here.
TEST(Filetype, EveryPrefixOfASignatureIsSafe) {
  // Cut-off files must not read past their end (checked under the sanitizers).
  const std::string samples[] = {ftyp("mif1", {"avif"}),
                                 "OggS\0\2"s + std::string(22, '\0') + "OpusHead"s,
                                 "\x1A\x45\xDF\xA3\x9F\x42\x82\x84webm"s,
                                 at(257, "ustar\0"s),
                                 "BM\x3A\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0"s,
                                 "\t <!DOCTYPE HTML>"s};
  for (const std::string& s : samples)
    for (std::size_t n = 0; n <= s.size(); ++n) {
      // An exact-size vector instead of a view into s, so a read past n leaves the allocation
      // where sanitizers see it.
      const std::vector<std::uint8_t> copy(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
      (void)wlib::filetype::detect(copy);
    }
}

}  // namespace
