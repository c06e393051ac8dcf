#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// The standard error of a started program, passed on to ours as it comes (a kernel author reads
// it there as before), with its last lines kept, so that a failure can say what the program said
// before it failed. Give WriteEnd() to the program (TProcessOptions::StandardError) and call
// CloseWriteEnd() once it has started.
class TStandardErrorTail {
 public:
  // Keeps the last `lines` lines, each cut to `lineLength` characters.
  explicit TStandardErrorTail(std::size_t lines = 5, std::size_t lineLength = 200);
  // Stops passing on, without waiting: a reader held up by a standard error nobody reads ends
  // on its own once it can.
  ~TStandardErrorTail();
  TStandardErrorTail(const TStandardErrorTail&) = delete;
  TStandardErrorTail& operator=(const TStandardErrorTail&) = delete;

  int WriteEnd() const { return FWriteEnd; }
  void CloseWriteEnd();

  // The last lines, oldest first; a last line without its line break counts. Any thread. Waits
  // a moment for what the program wrote before it ended to be read.
  std::vector<std::string> LastLines();

 private:
  struct TState;

  std::shared_ptr<TState> FState;  // shared with the reader thread
  int FWriteEnd = -1;
  int FStopWrite = -1;
};
