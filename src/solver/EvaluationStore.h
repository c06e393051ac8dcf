#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <unordered_map>
#include <vector>

#include "model/DataStructures.h"

// Kernel costs (and a least-squares kernel's residuals) the search has not asked for yet, or may
// ask for again, keyed by the exact bits of the point: a point the search computes later matches
// only when every coordinate is bit for bit the one that was evaluated, so a value never reaches a
// search that would have asked for a different point.
//
// Without reuse it holds only costs evaluated ahead by spare kernel instances, each until it is
// taken or the next exchange with the kernel drops it. With reuse (the evaluation cache) every
// cost put stays after being taken, evaluated ahead or asked for, so a point asked for again is
// answered from memory; it then holds at most `capacity` points, and once full it forgets the
// point it learnt first.
class TEvaluationStore {
 public:
  // The evaluation cache's bound: about 20 MB at 10 parameters.
  static constexpr std::size_t DefaultCapacity = 100000;

  explicit TEvaluationStore(bool reuse = false, std::size_t capacity = DefaultCapacity)
      : FReuse(reuse), FCapacity(capacity > 0 ? capacity : 1) {}

  bool Reuses() const { return FReuse; }

  // Takes the cost of `point` when it is held; false otherwise. *ahead (when given) tells whether
  // the cost was evaluated ahead and is taken for the first time; otherwise it is a value asked
  // for before (only with reuse). Without reuse the cost is then no longer held.
  // *residuals (when given) := the point's residuals (empty for a kernel without them).
  bool Take(const TDataVector& point, long double& cost, bool* ahead = nullptr,
            std::vector<double>* residuals = nullptr);
  bool Holds(const TDataVector& point) const { return FCosts.count(Key(point)) != 0; }
  // A cost evaluated ahead (the default) or, with reuse, one the search asked for.
  void Put(const TDataVector& point, long double cost, bool ahead = true,
           std::vector<double> residuals = {});
  // Forgets every cost evaluated ahead and not taken, unless costs are reused; returns how many
  // were forgotten.
  std::size_t DropUnused();
  std::size_t Size() const { return FCosts.size(); }

 private:
  // The significant bytes of each coordinate; an x87 extended value has 10, the rest of its
  // storage is padding that may hold anything.
  using TKey = std::vector<uint8_t>;
  struct THash {
    std::size_t operator()(const TKey& key) const;
  };
  struct TEntry {
    long double Cost = 0.0L;
    bool Ahead = false;  // evaluated ahead and not yet taken
    std::vector<double> Residuals;
  };
  using TMap = std::unordered_map<TKey, TEntry, THash>;
  static TKey Key(const TDataVector& point);

  bool FReuse;
  std::size_t FCapacity;
  TMap FCosts;
  // With reuse: the keys in the order they were learnt, oldest first (the map's nodes stay put,
  // so pointers to their keys stay valid until erased).
  std::deque<const TKey*> FOrder;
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

inline bool TEvaluationStore::Take(const TDataVector& point, long double& cost, bool* ahead,
                                   std::vector<double>* residuals) {
  const auto found = FCosts.find(Key(point));
  if (found == FCosts.end()) return false;
  cost = found->second.Cost;
  if (ahead) *ahead = found->second.Ahead;
  if (residuals) *residuals = found->second.Residuals;
  if (FReuse) {
    found->second.Ahead = false;
  } else {
    FCosts.erase(found);
  }
  return true;
}

inline void TEvaluationStore::Put(const TDataVector& point, long double cost, bool ahead,
                                  std::vector<double> residuals) {
  const auto [at, inserted] =
      FCosts.insert_or_assign(Key(point), TEntry{cost, ahead, std::move(residuals)});
  if (!FReuse || !inserted) return;
  FOrder.push_back(&at->first);
  if (FOrder.size() > FCapacity) {
    // By iterator: erasing by a reference to the erased node's own key is not safe.
    FCosts.erase(FCosts.find(*FOrder.front()));
    FOrder.pop_front();
  }
}

inline std::size_t TEvaluationStore::DropUnused() {
  if (FReuse) return 0;
  const std::size_t unused = FCosts.size();
  FCosts.clear();
  return unused;
}
