// The decoders of the Encoding Standard, each run over the whole input at once.
// Where a decoder "restores" bytes to the input, the loop here simply does not
// advance past them (or steps back onto them), so they are processed again.
#include <algorithm>
#include <cstring>

#include "decoders.h"
#include "wlib/text/ascii.h"
#include "wlib/text/utf8.h"

namespace wlib::encoding::detail {
namespace {

// UTF-8 output into a buffer grown by doubling; writes after ensure() are unchecked.
class Sink {
 public:
  explicit Sink(std::size_t input_size) { buf_.resize(input_size + input_size / 2 + 16); }

  void ensure(std::size_t k) {
    if (buf_.size() - pos_ < k) buf_.resize(std::max(buf_.size() * 2, pos_ + k));
  }

  void raw(const std::uint8_t* p, std::size_t k) {
    ensure(k);
    std::memcpy(&buf_[pos_], p, k);
    pos_ += k;
  }

  // Callers ensure(4) before these.
  void byte(std::uint32_t b) { buf_[pos_++] = static_cast<char>(b); }
  void code_point(std::uint32_t cp) {
    if (cp < 0x80) {
      byte(cp);
    } else if (cp < 0x800) {
      byte(0xC0 | (cp >> 6));
      byte(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      byte(0xE0 | (cp >> 12));
      byte(0x80 | ((cp >> 6) & 0x3F));
      byte(0x80 | (cp & 0x3F));
    } else {
      byte(0xF0 | (cp >> 18));
      byte(0x80 | ((cp >> 12) & 0x3F));
      byte(0x80 | ((cp >> 6) & 0x3F));
      byte(0x80 | (cp & 0x3F));
    }
  }
  // Up to three bytes from `p`, of which `k` count.
  void form(const char* p, std::size_t k) {
    std::memcpy(&buf_[pos_], p, 3);
    pos_ += k;
  }
  void replacement() {
    byte(0xEF);
    byte(0xBF);
    byte(0xBD);
  }
  // A code point from an index, or U+FFFD for none (0).
  void mapped(std::uint32_t cp) {
    if (cp != 0)
      code_point(cp);
    else
      replacement();
  }

  std::string finish() {
    buf_.resize(pos_);
    return std::move(buf_);
  }

 private:
  std::string buf_;
  std::size_t pos_ = 0;
};

using Bytes = std::span<const std::uint8_t>;

bool in(std::uint32_t b, std::uint32_t lo, std::uint32_t hi) {
  return b >= lo && b <= hi;
}

// Copies the ASCII run at `i`, returning the index after it.
std::size_t copy_ascii(const std::uint8_t* d, std::size_t i, std::size_t n, Sink& out) {
  std::size_t e = wlib::text::ascii_run_end(d, i, n);
  out.raw(d + i, e - i);
  return e;
}

// One U+FFFD for each maximal ill-formed subpart; well-formed input is
// itself.
std::string decode_utf8(Bytes in_bytes) {
  return wlib::text::repair_utf8(
      std::string_view(reinterpret_cast<const char*>(in_bytes.data()), in_bytes.size()));
}

std::string decode_utf16(Bytes in_bytes, bool big_endian) {
  const std::uint8_t* d = in_bytes.data();
  const std::size_t n = in_bytes.size();
  Sink out(n);
  std::size_t i = 0;
  std::uint32_t lead_surrogate = 0;
  while (i + 1 < n) {
    out.ensure(4);
    const std::uint32_t unit =
        big_endian ? (std::uint32_t{d[i]} << 8 | d[i + 1]) : (std::uint32_t{d[i + 1]} << 8 | d[i]);
    if (lead_surrogate != 0) {
      const std::uint32_t lead = lead_surrogate;
      lead_surrogate = 0;
      if (in(unit, 0xDC00, 0xDFFF)) {
        out.code_point(0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
        i += 2;
      } else {
        out.replacement();  // the unit is processed again
      }
      continue;
    }
    i += 2;
    if (in(unit, 0xD800, 0xDBFF)) {
      lead_surrogate = unit;
    } else if (in(unit, 0xDC00, 0xDFFF)) {
      out.replacement();
    } else {
      out.code_point(unit);
    }
  }
  // A left-over byte, a pending lead surrogate, or both: one error.
  if (i < n || lead_surrogate != 0) {
    out.ensure(3);
    out.replacement();
  }
  return out.finish();
}

// The loop every decoder below shares: ASCII bytes decode to themselves and
// are copied a run at a time; at any other byte, `step(d, i, n, out)` writes
// the output of the sequence that starts at d[i] (room for four bytes is
// ensured) and returns the index after it, or n to stop.
template <typename Step>
inline std::string decode_runs(Bytes in_bytes, Step step) {
  const std::uint8_t* d = in_bytes.data();
  const std::size_t n = in_bytes.size();
  Sink out(n);
  std::size_t i = 0;
  while (i < n) {
    if (d[i] < 0x80) {
      i = copy_ascii(d, i, n, out);
      continue;
    }
    out.ensure(4);
    i = step(d, i, n, out);
  }
  return out.finish();
}

std::string decode_single_byte(Bytes in_bytes, const std::uint16_t* table) {
  // The UTF-8 form of each upper-half byte, two or three bytes (U+FFFD for none).
  struct Utf8Form {
    char bytes[3];
    std::uint8_t length;
  };
  Utf8Form forms[128];
  for (std::size_t k = 0; k < 128; ++k) {
    const std::uint32_t cp = table[k] != 0 ? table[k] : 0xFFFD;
    Utf8Form& f = forms[k];
    if (cp < 0x800) {
      f = {{static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F)), 0}, 2};
    } else {
      f = {{static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
            static_cast<char>(0x80 | (cp & 0x3F))},
           3};
    }
  }
  return decode_runs(in_bytes, [&forms](const std::uint8_t* d, std::size_t i, std::size_t, Sink& out) {
    const Utf8Form& f = forms[d[i] - 0x80];
    out.form(f.bytes, f.length);
    return i + 1;
  });
}

std::string decode_x_user_defined(Bytes in_bytes) {
  return decode_runs(in_bytes, [](const std::uint8_t* d, std::size_t i, std::size_t, Sink& out) {
    out.code_point(0xF780 + d[i] - 0x80);
    return i + 1;
  });
}

std::string decode_replacement(Bytes in_bytes) {
  // One error for any non-empty input, then nothing.
  return in_bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
}

// Writes the code point `cp` decoded from a lead and a trail byte, or U+FFFD
// when there is none (0), and returns the number of bytes consumed: after a
// failed pair an ASCII trail byte is processed again.
inline std::size_t emit_pair(Sink& out, std::uint32_t cp, std::uint8_t trail) {
  if (cp != 0) {
    out.code_point(cp);
    return 2;
  }
  out.replacement();
  return trail < 0x80 ? 1 : 2;
}

// A two-byte sequence at d[i]: a byte that `is_lead` rejects, or a lead byte
// at the end of the input, is one error; otherwise `map(lead, trail)` gives
// the code point of the pair, or 0 for none.
template <typename IsLead, typename Map>
inline std::size_t step_pair(const std::uint8_t* d, std::size_t i, std::size_t n, Sink& out, IsLead is_lead,
                             Map map) {
  const std::uint8_t lead = d[i];
  if (!is_lead(lead) || i + 1 >= n) {
    out.replacement();
    return i + 1;
  }
  const std::uint8_t trail = d[i + 1];
  return i + emit_pair(out, map(lead, trail), trail);
}

bool is_lead_81_fe(std::uint8_t b) {
  return in(b, 0x81, 0xFE);
}

// gb18030's four-byte sequence at d[i] (the second byte is 0x30..0x39). Cut
// short by the end of the input: one error. Broken by a wrong byte: one
// error, and the bytes after the first are processed again.
std::size_t step_gb18030_four_bytes(const std::uint8_t* d, std::size_t i, std::size_t n, Sink& out) {
  if (i + 2 >= n) {
    out.replacement();
    return n;
  }
  const std::uint8_t third = d[i + 2];
  if (!in(third, 0x81, 0xFE)) {
    out.replacement();
    return i + 1;
  }
  if (i + 3 >= n) {
    out.replacement();
    return n;
  }
  const std::uint8_t fourth = d[i + 3];
  if (!in(fourth, 0x30, 0x39)) {
    out.replacement();
    return i + 1;
  }
  const std::uint32_t pointer = (d[i] - 0x81) * (10 * 126 * 10) + (d[i + 1] - 0x30) * (10 * 126) +
                                (third - 0x81) * 10 + (fourth - 0x30);
  out.mapped(gb18030_ranges_code_point(pointer));
  return i + 4;
}

// The code point of each encoding's lead and trail byte pair, 0 for none.

inline std::uint32_t gb18030_pair(std::uint32_t lead, std::uint32_t trail) {
  if (!(in(trail, 0x40, 0x7E) || in(trail, 0x80, 0xFE))) return 0;
  const std::uint32_t offset = trail < 0x7F ? 0x40 : 0x41;
  return kIndexGb18030.code_point((lead - 0x81) * 190 + (trail - offset));
}

// Four Big5 pointers decode to a letter followed by a combining mark: the
// letter is written to `out` here, the mark returned.
inline std::uint32_t big5_pair(Sink& out, std::uint32_t lead, std::uint32_t trail) {
  if (!(in(trail, 0x40, 0x7E) || in(trail, 0xA1, 0xFE))) return 0;
  const std::uint32_t offset = trail < 0x7F ? 0x40 : 0x62;
  const std::uint32_t pointer = (lead - 0x81) * 157 + (trail - offset);
  switch (pointer) {
    case 1133:
      out.code_point(0x00CA);
      return 0x0304;
    case 1135:
      out.code_point(0x00CA);
      return 0x030C;
    case 1164:
      out.code_point(0x00EA);
      return 0x0304;
    case 1166:
      out.code_point(0x00EA);
      return 0x030C;
    default:
      return kIndexBig5.code_point(pointer);
  }
}

// Leads 0x8E (half-width katakana) and 0xA1..0xFE (JIS X 0208).
inline std::uint32_t euc_jp_pair(std::uint32_t lead, std::uint32_t trail) {
  if (lead == 0x8E) return in(trail, 0xA1, 0xDF) ? 0xFF61 - 0xA1 + trail : 0;
  if (!in(trail, 0xA1, 0xFE)) return 0;
  return kIndexJis0208.code_point((lead - 0xA1) * 94 + trail - 0xA1);
}

inline std::uint32_t shift_jis_pair(std::uint32_t lead, std::uint32_t trail) {
  if (!(in(trail, 0x40, 0x7E) || in(trail, 0x80, 0xFC))) return 0;
  const std::uint32_t offset = trail < 0x7F ? 0x40 : 0x41;
  const std::uint32_t lead_offset = lead < 0xA0 ? 0x81 : 0xC1;
  const std::uint32_t pointer = (lead - lead_offset) * 188 + trail - offset;
  if (in(pointer, 8836, 10715)) return 0xE000 - 8836 + pointer;  // end-user-defined: private use
  return kIndexJis0208.code_point(pointer);
}

inline std::uint32_t euc_kr_pair(std::uint32_t lead, std::uint32_t trail) {
  if (!in(trail, 0x41, 0xFE)) return 0;
  return kIndexEucKr.code_point((lead - 0x81) * 190 + (trail - 0x41));
}

std::string decode_gb18030(Bytes in_bytes) {
  return decode_runs(in_bytes, [](const std::uint8_t* d, std::size_t i, std::size_t n, Sink& out) {
    if (d[i] == 0x80) {
      out.code_point(0x20AC);
      return i + 1;
    }
    if (d[i] != 0xFF && i + 1 < n && in(d[i + 1], 0x30, 0x39)) return step_gb18030_four_bytes(d, i, n, out);
    return step_pair(d, i, n, out, is_lead_81_fe, gb18030_pair);
  });
}

std::string decode_big5(Bytes in_bytes) {
  return decode_runs(in_bytes, [](const std::uint8_t* d, std::size_t i, std::size_t n, Sink& out) {
    return step_pair(d, i, n, out, is_lead_81_fe,
                     [&out](std::uint32_t lead, std::uint32_t trail) { return big5_pair(out, lead, trail); });
  });
}

// EUC-JP's three-byte JIS X 0212 sequence at d[i]: 8F, then a lead and a
// trail byte.
std::size_t step_euc_jp_jis0212(const std::uint8_t* d, std::size_t i, std::size_t n, Sink& out) {
  const std::uint8_t lead = d[i + 1];
  if (!in(lead, 0xA1, 0xFE)) return i + emit_pair(out, 0, lead);
  if (i + 2 >= n) {
    out.replacement();
    return n;
  }
  const std::uint8_t trail = d[i + 2];
  std::uint32_t cp = 0;
  if (in(trail, 0xA1, 0xFE)) cp = kIndexJis0212.code_point((lead - 0xA1) * 94 + trail - 0xA1);
  return i + 1 + emit_pair(out, cp, trail);
}

std::string decode_euc_jp(Bytes in_bytes) {
  return decode_runs(in_bytes, [](const std::uint8_t* d, std::size_t i, std::size_t n, Sink& out) {
    if (d[i] == 0x8F && i + 1 < n) return step_euc_jp_jis0212(d, i, n, out);
    return step_pair(
        d, i, n, out, [](std::uint8_t b) { return b == 0x8E || b == 0x8F || in(b, 0xA1, 0xFE); },
        euc_jp_pair);
  });
}

std::string decode_shift_jis(Bytes in_bytes) {
  return decode_runs(in_bytes, [](const std::uint8_t* d, std::size_t i, std::size_t n, Sink& out) {
    const std::uint8_t lead = d[i];
    if (lead == 0x80 || in(lead, 0xA1, 0xDF)) {  // single bytes
      out.code_point(lead == 0x80 ? 0x80 : 0xFF61 - 0xA1 + lead);
      return i + 1;
    }
    return step_pair(
        d, i, n, out, [](std::uint8_t b) { return in(b, 0x81, 0x9F) || in(b, 0xE0, 0xFC); }, shift_jis_pair);
  });
}

std::string decode_euc_kr(Bytes in_bytes) {
  return decode_runs(in_bytes, [](const std::uint8_t* d, std::size_t i, std::size_t n, Sink& out) {
    return step_pair(d, i, n, out, is_lead_81_fe, euc_kr_pair);
  });
}

std::string decode_iso_2022_jp(Bytes in_bytes) {
  enum class State { kAscii, kRoman, kKatakana, kLeadByte, kTrailByte, kEscapeStart, kEscape };
  const std::uint8_t* d = in_bytes.data();
  const std::size_t n = in_bytes.size();
  Sink out(n);
  State state = State::kAscii;
  State output_state = State::kAscii;
  std::uint8_t lead = 0;
  bool output_flag = false;  // set after an escape sequence, until something is output
  std::size_t i = 0;
  for (;;) {
    const bool end = i >= n;
    const std::uint8_t b = end ? 0 : d[i];
    out.ensure(4);
    switch (state) {
      case State::kAscii:
      case State::kRoman:
      case State::kKatakana:
      case State::kLeadByte:
        if (end) return out.finish();
        ++i;
        if (b == 0x1B) {
          state = State::kEscapeStart;
          break;
        }
        output_flag = false;
        if (state == State::kAscii) {
          if (b <= 0x7F && b != 0x0E && b != 0x0F) {
            // Copy the rest of a plain ASCII run at once.
            std::size_t e = i;
            while (e < n && d[e] <= 0x7F && d[e] != 0x0E && d[e] != 0x0F && d[e] != 0x1B) ++e;
            out.raw(d + i - 1, e - i + 1);
            i = e;
          } else {
            out.replacement();
          }
        } else if (state == State::kRoman) {
          if (b == 0x5C) {
            out.code_point(0x00A5);
          } else if (b == 0x7E) {
            out.code_point(0x203E);
          } else if (b <= 0x7F && b != 0x0E && b != 0x0F) {
            out.byte(b);
          } else {
            out.replacement();
          }
        } else if (state == State::kKatakana) {
          if (in(b, 0x21, 0x5F)) {
            out.code_point(0xFF61 - 0x21 + b);
          } else {
            out.replacement();
          }
        } else if (in(b, 0x21, 0x7E)) {
          lead = b;
          state = State::kTrailByte;
        } else {
          out.replacement();
        }
        break;
      case State::kTrailByte:
        if (end) {
          state = State::kLeadByte;  // then the end is seen again there
          out.replacement();
          break;
        }
        ++i;
        if (b == 0x1B) {
          state = State::kEscapeStart;
          out.replacement();
          break;
        }
        state = State::kLeadByte;
        if (in(b, 0x21, 0x7E)) {
          out.mapped(kIndexJis0208.code_point((lead - 0x21) * 94 + b - 0x21));
        } else {
          out.replacement();
        }
        break;
      case State::kEscapeStart:
        if (!end && (b == 0x24 || b == 0x28)) {
          lead = b;
          state = State::kEscape;
          ++i;
          break;
        }
        // The byte is processed again in the output state.
        output_flag = false;
        state = output_state;
        out.replacement();
        break;
      case State::kEscape: {
        const std::uint8_t escape_lead = lead;
        lead = 0;
        bool matched = true;
        State next = State::kAscii;
        if (!end && escape_lead == 0x28 && b == 0x42) {
          next = State::kAscii;
        } else if (!end && escape_lead == 0x28 && b == 0x4A) {
          next = State::kRoman;
        } else if (!end && escape_lead == 0x28 && b == 0x49) {
          next = State::kKatakana;
        } else if (!end && escape_lead == 0x24 && (b == 0x40 || b == 0x42)) {
          next = State::kLeadByte;
        } else {
          matched = false;
        }
        if (matched) {
          ++i;
          state = output_state = next;
          const bool two_escapes_in_a_row = output_flag;
          output_flag = true;
          if (two_escapes_in_a_row) out.replacement();
          break;
        }
        // Both the byte after ESC and this byte are processed again.
        --i;
        output_flag = false;
        state = output_state;
        out.replacement();
        break;
      }
    }
  }
}

}  // namespace

std::uint32_t gb18030_ranges_code_point(std::uint32_t pointer) {
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
  if (pointer == 7457) return 0xE7C7;
  const std::uint32_t* begin = kGb18030RangePointers;
  const std::uint32_t* end = kGb18030RangePointers + kGb18030RangeCount;
  const std::uint32_t* it = std::upper_bound(begin, end, pointer);  // first range starting after pointer
  const std::size_t k = static_cast<std::size_t>(it - begin) - 1;   // the first range starts at 0
  return kGb18030RangeCodePoints[k] + pointer - kGb18030RangePointers[k];
}

std::string decode_with(Id id, std::span<const std::uint8_t> bytes) {
  switch (id) {
    case Id::kUtf8:
      return decode_utf8(bytes);
    case Id::kUtf16Be:
      return decode_utf16(bytes, true);
    case Id::kUtf16Le:
      return decode_utf16(bytes, false);
    case Id::kGbk:
    case Id::kGb18030:
      return decode_gb18030(bytes);
    case Id::kBig5:
      return decode_big5(bytes);
    case Id::kEucJp:
      return decode_euc_jp(bytes);
    case Id::kIso2022Jp:
      return decode_iso_2022_jp(bytes);
    case Id::kShiftJis:
      return decode_shift_jis(bytes);
    case Id::kEucKr:
      return decode_euc_kr(bytes);
    case Id::kReplacement:
      return decode_replacement(bytes);
    case Id::kXUserDefined:
      return decode_x_user_defined(bytes);
    default:
      return decode_single_byte(bytes, kSingleByteTables[static_cast<std::size_t>(id)]);
  }
}

}  // namespace wlib::encoding::detail
