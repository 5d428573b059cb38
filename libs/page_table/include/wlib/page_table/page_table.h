// The format of a compiled-in table of files: a read-only map from a key to
// one compressed file, laid out at build time by a minimal perfect hash, so
// that a lookup allocates nothing.
//
// Scheme (hash and displace): one 64-bit hash of the key picks a bucket from
// its high half; each bucket carries a displacement chosen at build time so
// that every key of the bucket lands in a free slot. A lookup hashes the key
// once, reads one displacement and compares one entry.
//
// A generated table is constant data of this form:
//   constexpr Entry kSlots[] = {{key, {data, compressed_size}, size}, ...};  // by slot
//   constexpr std::uint32_t kDisplacements[] = {...};                       // by bucket
//   constexpr Table kTable(kSlots, kDisplacements, seed);
// with the slots, displacements and seed of build_layout over the keys.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace wlib::page_table {

constexpr std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

constexpr std::uint64_t key_hash(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ mix64(seed);
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return mix64(h ^ key.size());
}

constexpr std::uint32_t bucket_of(std::uint64_t hash, std::uint32_t bucket_count) {
  return static_cast<std::uint32_t>(((hash >> 32) * bucket_count) >> 32);
}

constexpr std::uint32_t slot_of(std::uint64_t hash, std::uint32_t displacement, std::uint32_t slot_count) {
  const std::uint64_t h = mix64(hash + (std::uint64_t{displacement} + 1) * 0x9e3779b97f4a7c15ULL);
  return static_cast<std::uint32_t>(((h & 0xffffffffULL) * slot_count) >> 32);
}

// One file of the table.
struct Entry {
  std::string_view key;                      // compared byte for byte
  std::span<const std::uint8_t> compressed;  // the stored form of the file
  std::size_t size = 0;                      // the file's size in bytes
};

// A read-only map from key to entry over slots and displacements laid out by
// build_layout with `seed`.
class Table {
 public:
  constexpr Table() = default;
  // `slots[i]` is the entry in slot i; `displacements` has one value per bucket.
  constexpr Table(std::span<const Entry> slots, std::span<const std::uint32_t> displacements,
                  std::uint64_t seed)
      : slots_(slots), displacements_(displacements), seed_(seed) {}

  constexpr const Entry* find(std::string_view key) const noexcept {
    if (slots_.empty() || displacements_.empty()) return nullptr;
    const std::uint64_t h = key_hash(key, seed_);
    const std::uint32_t b = bucket_of(h, static_cast<std::uint32_t>(displacements_.size()));
    const std::uint32_t s = slot_of(h, displacements_[b], static_cast<std::uint32_t>(slots_.size()));
    const Entry& e = slots_[s];
    return e.key == key ? &e : nullptr;
  }

  // Every entry, in slot order.
  constexpr std::span<const Entry> entries() const noexcept { return slots_; }
  constexpr std::size_t size() const noexcept { return slots_.size(); }

 private:
  std::span<const Entry> slots_;
  std::span<const std::uint32_t> displacements_;
  std::uint64_t seed_ = 0;
};

struct Layout {
  std::uint64_t seed = 0;
  std::vector<std::uint32_t> displacements;  // one per bucket
  std::vector<std::uint32_t> slot;           // slot[i]: the slot of keys[i]
};

// Finds a minimal perfect hash for `keys` (one slot per key). Returns nullopt
// for duplicate keys, or when no layout is found within the search bounds.
inline std::optional<Layout> build_layout(const std::vector<std::string_view>& keys) {
  const auto n = static_cast<std::uint32_t>(keys.size());
  if (keys.size() != n) return std::nullopt;
  {
    std::vector<std::string_view> sorted(keys);
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return std::nullopt;
  }
  Layout layout;
  if (n == 0) return layout;
  const std::uint32_t bucket_count = n / 3 + 1;
  constexpr std::uint32_t kMaxDisplacement = 1u << 22;
  for (std::uint64_t seed = 0; seed < 64; ++seed) {
    std::vector<std::uint64_t> hashes(n);
    std::vector<std::vector<std::uint32_t>> buckets(bucket_count);
    for (std::uint32_t i = 0; i < n; ++i) {
      hashes[i] = key_hash(keys[i], seed);
      buckets[bucket_of(hashes[i], bucket_count)].push_back(i);
    }
    {
      // Two keys with the same full hash cannot be told apart: next seed.
      std::vector<std::uint64_t> sorted(hashes);
      std::sort(sorted.begin(), sorted.end());
      if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) continue;
    }
    std::vector<std::uint32_t> order(bucket_count);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return buckets[a].size() > buckets[b].size(); });
    std::vector<bool> taken(n, false);
    std::vector<std::uint32_t> displacements(bucket_count, 0);
    std::vector<std::uint32_t> slot(n, 0);
    std::vector<std::uint32_t> trial;
    bool failed = false;
    for (std::uint32_t b : order) {
      const auto& members = buckets[b];
      if (members.empty()) break;  // sorted by size: the rest are empty too
      bool placed = false;
      for (std::uint32_t d = 0; d < kMaxDisplacement && !placed; ++d) {
        trial.clear();
        bool clash = false;
        for (std::uint32_t i : members) {
          const std::uint32_t s = slot_of(hashes[i], d, n);
          if (taken[s] || std::find(trial.begin(), trial.end(), s) != trial.end()) {
            clash = true;
            break;
          }
          trial.push_back(s);
        }
        if (clash) continue;
        for (std::size_t k = 0; k < members.size(); ++k) {
          taken[trial[k]] = true;
          slot[members[k]] = trial[k];
        }
        displacements[b] = d;
        placed = true;
      }
      if (!placed) {
        failed = true;
        break;
      }
    }
    if (failed) continue;
    layout.seed = seed;
    layout.displacements = std::move(displacements);
    layout.slot = std::move(slot);
    return layout;
  }
  return std::nullopt;
}

}  // namespace wlib::page_table
