#pragma once

#include <cstdint>
#include <optional>

// The process-wide random generator: the 32-bit linear congruential rule
// state := state * 134775813 + 1 (mod 2^32), u := state / 2^32 in [0, 1).
// Used by one search thread at a time.

// Seeds the generator as a solver does once per search: from the explicit seed when one is set,
// otherwise from the low 32 bits of the monotonic clock in nanoseconds.
void RandomizeGenerator();

// When set, every RandomizeGenerator puts this value into the state instead of the clock, so
// that the same seed and kernel give the same search. std::nullopt goes back to the clock.
void SetRandomSeed(std::optional<uint32_t> seed);
std::optional<uint32_t> RandomSeed();

// The next uniform number u, 0 <= u < 1 (exact: a 32-bit integer over 2^32).
long double RandomUniform();

// Direct access to the state, for tests.
uint32_t RandomState();
void SetRandomState(uint32_t state);
