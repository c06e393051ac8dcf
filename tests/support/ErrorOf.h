#pragma once

#include <exception>
#include <functional>
#include <string>

// The message of the exception `call` raises, or "no error": lets a table of cases compare
// what went wrong as text.
inline std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}
