#include "platform/Random.h"

#include <time.h>

#include <atomic>

namespace {

std::atomic<uint32_t> state{0};
std::atomic<bool> seedIsSet{false};
std::atomic<uint32_t> explicitSeed{0};

uint32_t MonotonicNanosecondsLow32() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t nanoseconds =
      static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
  return static_cast<uint32_t>(nanoseconds);
}

}  // namespace

void RandomizeGenerator() {
  state.store(seedIsSet.load() ? explicitSeed.load() : MonotonicNanosecondsLow32());
}

void SetRandomSeed(std::optional<uint32_t> seed) {
  explicitSeed.store(seed.value_or(0));
  seedIsSet.store(seed.has_value());
}

std::optional<uint32_t> RandomSeed() {
  if (!seedIsSet.load()) return std::nullopt;
  return explicitSeed.load();
}

long double RandomUniform() {
  // Unsigned arithmetic wraps modulo 2^32, which is the rule itself.
  const uint32_t next = state.load() * 134775813u + 1u;
  state.store(next);
  return static_cast<long double>(next) / 4294967296.0L;
}

uint32_t RandomState() { return state.load(); }
void SetRandomState(uint32_t value) { state.store(value); }
