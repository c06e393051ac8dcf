/*
 * Advances a 32-bit state and scales it into [0, 1), and picks a seed for a search.
 */
#include "platform/Random.h"

#include <time.h>

long double TRandomGenerator::Uniform() {
  // Unsigned arithmetic wraps modulo 2^32, which is the rule itself.
  FState = FState * 134775813u + 1u;
  return static_cast<long double>(FState) / 4294967296.0L;
}

uint32_t SearchSeed(std::optional<uint32_t> explicitSeed) {
  if (explicitSeed) return *explicitSeed;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t nanoseconds =
      static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
  // The cast drops the high bits, so the value wraps about every 4.3 seconds.
  return static_cast<uint32_t>(nanoseconds);
}
