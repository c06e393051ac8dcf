#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "model/DataStructures.h"

// The exact bits of extended numbers, for matching points bit for bit and keeping costs
// exactly: the significant bytes of each value in memory order. An x87 extended value has 10;
// the rest of its storage is padding that may hold anything.
inline constexpr std::size_t kExtendedBytes =
    std::numeric_limits<long double>::digits == 64 ? 10 : sizeof(long double);

inline void AppendExactBits(std::string& bytes, long double value) {
  char raw[sizeof(long double)];
  std::memcpy(raw, &value, sizeof(long double));
  bytes.append(raw, kExtendedBytes);
}

inline std::string ExactBits(const TDataVector& point) {
  std::string bytes;
  bytes.reserve(point.size() * kExtendedBytes);
  for (const long double value : point) AppendExactBits(bytes, value);
  return bytes;
}

// The value whose bits start at `bytes` (kExtendedBytes of them).
inline long double FromExactBits(const void* bytes) {
  long double value = 0.0L;
  std::memcpy(&value, bytes, kExtendedBytes);
  return value;
}
