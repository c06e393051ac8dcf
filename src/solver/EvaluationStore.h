#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

#include "model/DataStructures.h"

// Kernel costs of points evaluated before the search asked for them (by spare kernel instances),
// keyed by the exact bits of the point: a point the search computes later matches only when
// every coordinate is bit for bit the one that was evaluated, so a value never reaches a search
// that would have asked for a different point.
class TEvaluationStore {
 public:
  // Takes the cost of `point` when it is held (it is then no longer held); false otherwise.
  bool Take(const TDataVector& point, long double& cost);
  bool Holds(const TDataVector& point) const { return FCosts.count(Key(point)) != 0; }
  void Put(const TDataVector& point, long double cost) { FCosts[Key(point)] = cost; }
  // Forgets every cost not taken; returns how many there were.
  std::size_t DropUnused();
  std::size_t Size() const { return FCosts.size(); }

 private:
  // The significant bytes of each coordinate; an x87 extended value has 10, the rest of its
  // storage is padding that may hold anything.
  using TKey = std::vector<uint8_t>;
  struct THash {
    std::size_t operator()(const TKey& key) const;
  };
  static TKey Key(const TDataVector& point);

  std::unordered_map<TKey, long double, THash> FCosts;
};

inline TEvaluationStore::TKey TEvaluationStore::Key(const TDataVector& point) {
  constexpr std::size_t kSignificant =
      std::numeric_limits<long double>::digits == 64 ? 10 : sizeof(long double);
  TKey key(point.size() * kSignificant);
  for (std::size_t i = 0; i < point.size(); ++i) {
    std::memcpy(key.data() + i * kSignificant, &point[i], kSignificant);
  }
  return key;
}

inline std::size_t TEvaluationStore::THash::operator()(const TKey& key) const {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const uint8_t byte : key) hash = (hash ^ byte) * 1099511628211ull;
  return static_cast<std::size_t>(hash);
}

inline bool TEvaluationStore::Take(const TDataVector& point, long double& cost) {
  const auto found = FCosts.find(Key(point));
  if (found == FCosts.end()) return false;
  cost = found->second;
  FCosts.erase(found);
  return true;
}

inline std::size_t TEvaluationStore::DropUnused() {
  const std::size_t unused = FCosts.size();
  FCosts.clear();
  return unused;
}
