/*
 * Packs numbers and texts into one untagged run of bytes and unpacks them again. The writer
 * appends raw memory to its vector; the reader copies from its span at FAt and moves FAt on, after
 * checking that enough bytes are left. Nothing in the bytes marks a field's type, so reads must
 * repeat the writes in the same order and widths.
 */
#include "mpi/MpiMessage.h"

#include <cstring>

#include "platform/Errors.h"

void TMessageWriter::PutRaw(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  FBytes.insert(FBytes.end(), bytes, bytes + size);
}

void TMessageWriter::PutUint32(std::uint32_t value) { PutRaw(&value, sizeof value); }

void TMessageWriter::PutInt64(std::int64_t value) { PutRaw(&value, sizeof value); }

void TMessageWriter::PutText(const std::string& text) {
  // The length goes first: "abc" takes 4 + 3 = 7 bytes, and an empty text 4.
  PutUint32(static_cast<std::uint32_t>(text.size()));
  PutRaw(text.data(), text.size());
}

void TMessageWriter::PutExtended(long double value) { PutRaw(&value, kExtendedBytes); }

void TMessageReader::Need(std::size_t size) const {
  // FAt never passes the end, so this subtraction cannot wrap, as FAt + size could.
  if (FBytes.size() - FAt < size) {
    throw EKalibrixError("A message between the ranks of the MPI job is cut short (" +
                         std::to_string(FBytes.size()) + " bytes).");
  }
}

void TMessageReader::GetRaw(void* data, std::size_t size) {
  Need(size);
  std::memcpy(data, FBytes.data() + FAt, size);
  FAt += size;
}

std::uint8_t TMessageReader::GetByte() {
  std::uint8_t value = 0;
  GetRaw(&value, sizeof value);
  return value;
}

std::uint32_t TMessageReader::GetUint32() {
  std::uint32_t value = 0;
  GetRaw(&value, sizeof value);
  return value;
}

std::int64_t TMessageReader::GetInt64() {
  std::int64_t value = 0;
  GetRaw(&value, sizeof value);
  return value;
}

std::string TMessageReader::GetText() {
  const std::uint32_t size = GetUint32();
  Need(size);
  std::string text(reinterpret_cast<const char*>(FBytes.data() + FAt), size);
  FAt += size;
  return text;
}

long double TMessageReader::GetExtended() {
  long double value = 0.0L;  // the padding bytes stay zero
  GetRaw(&value, kExtendedBytes);
  return value;
}
