#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "model/ExactBits.h"

// The bytes of the messages between the ranks of a kalibrix-run-mpi job. Every rank runs the
// same program on the same kind of machine, so numbers travel in this machine's own layout.

using TBytes = std::vector<unsigned char>;

// Extended numbers travel as their significant bytes (kExtendedBytes, model/ExactBits.h): the
// padding of an x87 value's slot is undefined, and rounding to a double would change the search.

class TMessageWriter {
 public:
  void PutByte(std::uint8_t value) { FBytes.push_back(value); }
  void PutBool(bool value) { PutByte(value ? 1 : 0); }
  void PutUint32(std::uint32_t value);
  void PutInt64(std::int64_t value);
  void PutText(const std::string& text);
  void PutExtended(long double value);

  TBytes Take() { return std::move(FBytes); }

 private:
  void PutRaw(const void* data, std::size_t size);

  TBytes FBytes;
};

// Reads what a TMessageWriter wrote, in the same order. A message that ends too early raises
// EKalibrixError.
class TMessageReader {
 public:
  explicit TMessageReader(std::span<const unsigned char> bytes) : FBytes(bytes) {}

  std::uint8_t GetByte();
  bool GetBool() { return GetByte() != 0; }
  std::uint32_t GetUint32();
  std::int64_t GetInt64();
  std::string GetText();
  long double GetExtended();

  bool AtEnd() const { return FAt == FBytes.size(); }

 private:
  // Raises unless `size` more bytes are left.
  void Need(std::size_t size) const;
  void GetRaw(void* data, std::size_t size);

  std::span<const unsigned char> FBytes;
  std::size_t FAt = 0;
};
