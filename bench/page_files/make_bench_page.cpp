// Writes the benchmark's page folder: "tag_data.js", a tag catalogue script
// of exactly the size of the product's largest page file, made of entries in
// the form such a catalogue has (deterministic pseudo-random words), and a
// small "index.html".
//
//   make_bench_page <folder>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

// kScriptSize is a byte count, and Chinese words take three UTF-8 bytes per character here. main
// rejects any script of another size.
constexpr std::size_t kScriptSize = 1'809'085;

// kZh and kEn are paired by index, so entry a in one is the translation of entry a in the other.
constexpr std::string_view kZh[] = {
    "水墨", "山水", "少女", "长发", "汉服", "古风",   "赛博朋克", "霓虹",   "夜景", "城市",
    "森林", "湖泊", "雪山", "云海", "日落", "晨曦",   "花海",     "樱花",   "竹林", "宫殿",
    "庭院", "机甲", "龙",   "凤凰", "麒麟", "白鹿",   "猫",       "狐狸",   "油画", "水彩",
    "素描", "插画", "厚涂", "像素", "写实", "电影感", "逆光",     "柔光",   "侧脸", "特写",
    "全身", "微笑", "回眸", "刺绣", "银饰", "苗族",   "藏族",     "蒙古族", "傣族", "民族服饰",
    "星空", "极光", "沙漠", "海边", "灯笼", "雨夜",   "蒸汽朋克", "童话",   "神话", "仙侠"};
constexpr std::string_view kEn[] = {"ink wash",      "landscape",      "girl",
                                    "long hair",     "hanfu",          "ancient style",
                                    "cyberpunk",     "neon",           "night view",
                                    "city",          "forest",         "lake",
                                    "snow mountain", "sea of clouds",  "sunset",
                                    "dawn",          "flower field",   "cherry blossom",
                                    "bamboo grove",  "palace",         "courtyard",
                                    "mecha",         "dragon",         "phoenix",
                                    "qilin",         "white deer",     "cat",
                                    "fox",           "oil painting",   "watercolor",
                                    "sketch",        "illustration",   "impasto",
                                    "pixel art",     "photorealistic", "cinematic",
                                    "backlight",     "soft light",     "profile",
                                    "close-up",      "full body",      "smile",
                                    "looking back",  "embroidery",     "silver ornaments",
                                    "miao",          "tibetan",        "mongolian",
                                    "dai",           "ethnic costume", "starry sky",
                                    "aurora",        "desert",         "seaside",
                                    "lantern",       "rainy night",    "steampunk",
                                    "fairy tale",    "mythology",      "xianxia"};
// There are eight categories, matching rng.below(8) below.
constexpr std::string_view kCategories[] = {"style",  "subject", "scene", "lighting",
                                            "camera", "costume", "mood",  "quality"};

struct Rng {
  // A fixed start state gives a fixed sequence of xorshift steps.
  std::uint64_t s = 0x9e3779b97f4a7c15ULL;
  std::uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    // The value kept is bits 11 to 42 of the state.
    return static_cast<std::uint32_t>(s >> 11);
  }
  // Modulo reduction gives a value in 0..n-1.
  std::size_t below(std::size_t n) { return next() % n; }
};

std::string make_script() {
  constexpr std::size_t kWords = sizeof(kZh) / sizeof(kZh[0]);
  static_assert(sizeof(kEn) / sizeof(kEn[0]) == kWords);
  Rng rng;
  std::string s =
      "// Tag catalogue: every tag with its Chinese and English text, category and weight.\n"
      "(function (root) {\n  'use strict';\n  var TAG_DATA = [\n";
  const std::string_view tail = "  ];\n  root.TAG_DATA = TAG_DATA;\n})(window);\n";
  for (std::size_t id = 0;; ++id) {
    // a and b are drawn independently, and zh and en both use them, so the two texts of an entry
    // match. c does the same for tags.
    const std::size_t a = rng.below(kWords), b = rng.below(kWords), c = rng.below(kWords);
    std::string e = "    {id: \"t" + std::to_string(100000 + id) + "\", zh: \"" + std::string(kZh[a]) +
                    std::string(kZh[b]) + "\", en: \"" + std::string(kEn[a]) + ", " + std::string(kEn[b]) +
                    "\", cat: \"" + std::string(kCategories[rng.below(8)]) +
                    "\", weight: " + std::to_string(rng.below(20) / 10) + "." +
                    std::to_string(rng.below(10)) + ", tags: [\"" + std::string(kZh[c]) + "\", \"" +
                    std::string(kEn[c]) + "\"], hot: " + (rng.below(7) == 0 ? "true" : "false") + "},\n";
    // Entries stop while the tail still fits with at least 8 bytes to spare, so room below is at
    // least 8 and the "  //" pad always fits.
    if (s.size() + e.size() + tail.size() + 8 > kScriptSize) break;
    s += e;
  }
  // Fill to the exact size with an ASCII comment line before the tail.
  const std::size_t room = kScriptSize - s.size() - tail.size();
  std::string pad = "  //";
  while (pad.size() + 1 < room) pad += (pad.size() % 2) ? ' ' : '-';
  pad.resize(room - 1, ' ');
  s += pad + "\n";
  // The header, entries, pad line and tail add up to kScriptSize.
  s += tail;
  return s;
}

bool write(const std::filesystem::path& p, std::string_view text) {
  // Binary mode writes the bytes unchanged, and trunc replaces any older file.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // The stream state after the write reports failure to open or to write.
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_bench_page <folder>\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  // The error_code form does not throw, and a folder that already exists is not an error.
  std::filesystem::create_directories(dir, ec);
  const std::string script = make_script();
  // The checks short-circuit: a folder error or a wrong script size stops before anything is
  // written, and index.html is written only after tag_data.js succeeds.
  if (ec || script.size() != kScriptSize || !write(dir / "tag_data.js", script) ||
      !write(dir / "index.html",
             "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>bench</title></head>"
             "<body><script src=\"tag_data.js\"></script></body></html>\n")) {
    std::fprintf(stderr, "make_bench_page: cannot write %s\n", dir.string().c_str());
    // Exit code 1 means a write failure; 2 is kept for wrong usage.
    return 1;
  }
  return 0;
}
