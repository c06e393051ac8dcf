#pragma once

#include <stdexcept>
#include <string>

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
