#pragma once

#include <cstdint>
#include <optional>

// The random numbers of one search: the 32-bit linear congruential rule
// state := state * 134775813 + 1 (mod 2^32), u := state / 2^32 in [0, 1).
// Each search owns its generator, so searches running side by side (several starts) never
// disturb each other's sequences. Not thread-safe: one search thread uses it.
class TRandomGenerator {
 public:
  explicit TRandomGenerator(uint32_t seed = 0) : FState(seed) {}

  // The next uniform number u, 0 <= u < 1 (exact: a 32-bit integer over 2^32).
  long double Uniform();

  uint32_t State() const { return FState; }
  void SetState(uint32_t state) { FState = state; }

 private:
  uint32_t FState;
};

// The seed a search starts its generator from: the explicit seed when one is given, so that the
// same seed and kernel give the same search; otherwise the low 32 bits of the monotonic clock in
// nanoseconds, so that searches differ.
uint32_t SearchSeed(std::optional<uint32_t> explicitSeed);
