// FloatToText and FixedText of arbitrary 80-bit patterns against the C library's exact
// formatting (FloatToTextReference, FixedTextReference): every encoding the bytes can spell,
// including subnormals, not-a-number payloads and the encodings the FPU never produces itself,
// must give the identical text. The input is read in records of 11 bytes: the value's 10 bytes
// (mantissa first, then sign and exponent) and the number of decimals for FixedText.

#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "platform/Formatting.h"

namespace {

constexpr size_t kValueBytes = 10;
constexpr size_t kRecordBytes = kValueBytes + 1;

void CheckValue(long double value, int decimals) {
  FUZZ_CHECK(FloatToText(value, '.') == FloatToTextReference(value, '.'));
  FUZZ_CHECK(FloatToText(value, ',') == FloatToTextReference(value, ','));
  FUZZ_CHECK(FixedText(value, '.', decimals) == FixedTextReference(value, '.', decimals));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static_assert(sizeof(long double) >= kValueBytes);
  for (size_t at = 0; at + kRecordBytes <= size; at += kRecordBytes) {
    long double value = 0;
    std::memcpy(&value, data + at, kValueBytes);
    CheckValue(value, data[at + kValueBytes] % 24);
  }
  return 0;
}
