#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

// The one exception family of Kalibrix. Every failure carries a message text meant for the
// user; callers that must tell failures apart catch the subclasses.
class EKalibrixError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file or another operating-system resource could not be opened, read or written.
class EInOutError : public EKalibrixError {
 public:
  using EKalibrixError::EKalibrixError;
};

// A text that should hold a number does not; the message quotes the text.
class EConvertError : public EKalibrixError {
 public:
  using EKalibrixError::EKalibrixError;
};

// A count or index outside its allowed range.
class ERangeError : public EKalibrixError {
 public:
  using EKalibrixError::EKalibrixError;
};

// Input text as an error message quotes it: in single quotes, at most 40 characters (then
// "..."), control bytes other than the tab shown as '?', so that a line of megabytes or of
// binary bytes never becomes the message itself.
inline std::string QuotedInput(std::string_view text) {
  constexpr std::string_view::size_type kShown = 40;
  std::string quoted = "'";
  for (const char c : text.substr(0, kShown)) {
    const auto byte = static_cast<unsigned char>(c);
    quoted += ((byte < 32 && c != '\t') || byte == 127) ? '?' : c;
  }
  return quoted + (text.size() > kShown ? "...'" : "'");
}

// The message of a caught error as it is logged (its own line breaks separate its causes);
// "unknown error" for anything but a std::exception.
inline std::string ErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown error";
}
