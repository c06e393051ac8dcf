#pragma once

#include <cstdint>
#include <string>

// What a search needs of the main window, as small interfaces the core draws and writes
// through. The desktop program implements them with its widgets, the headless runner with the
// console and an SVG file. All of them are used on the user-interface thread only (the solver
// hands its calls over through the dispatcher).

// The log list.
class TLogList {
 public:
  virtual ~TLogList() = default;
  virtual void AddLine(const std::string& text) = 0;
  // Replaces the text of the last line; on an empty list the text becomes its first line.
  virtual void ReplaceLastLine(const std::string& text) = 0;
  // Removes the last line; does nothing on an empty list.
  virtual void DeleteLastLine() = 0;
  virtual void Clear() = 0;
  // A line of a search's closing summary, after its closing lines. A log whose program shows the
  // summary elsewhere (the headless runner prints it apart from the log) leaves it out.
  virtual void AddSummaryLine(const std::string& text) { AddLine(text); }
};

// The progress bar: a position between a minimum and a maximum.
class TProgressBar {
 public:
  virtual ~TProgressBar() = default;
  virtual int32_t Min() const = 0;
  virtual int32_t Max() const = 0;
  virtual void SetPosition(int32_t position) = 0;
};

// A one-line text panel (the estimated time of arrival); an empty text clears it.
class TTextPanel {
 public:
  virtual ~TTextPanel() = default;
  virtual void SetText(const std::string& text) = 0;
};

struct TColor {
  uint8_t Red = 0;
  uint8_t Green = 0;
  uint8_t Blue = 0;
  friend bool operator==(const TColor&, const TColor&) = default;
};

inline constexpr TColor clBlack{0, 0, 0};
inline constexpr TColor clWhite{255, 255, 255};
inline constexpr TColor clSilver{192, 192, 192};
inline constexpr TColor clBlue{0, 0, 255};
inline constexpr TColor clLightBlue{176, 196, 222};  // the curves beside the best one

// Drawing surface of a paint box, in pixels from the top-left corner.
class TCanvas {
 public:
  virtual ~TCanvas() = default;
  virtual void SetPenColor(TColor color) = 0;
  virtual void SetBrushColor(TColor color) = 0;
  // Filled with the brush and outlined with the pen; right and bottom are exclusive, so
  // (0, 0, W, H) covers a W x H box exactly.
  virtual void Rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom) = 0;
  // A pen line from (x1, y1) to (x2, y2).
  virtual void Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2) = 0;
  // Text in the current font whose top-left corner is (x, y), on the brush colour.
  virtual void TextOut(int32_t x, int32_t y, const std::string& text) = 0;
  virtual int32_t TextWidth(const std::string& text) = 0;
};

// The chart area: its size and its canvas.
class TPaintBox {
 public:
  virtual ~TPaintBox() = default;
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
  virtual TCanvas& Canvas() = 0;
  // A box that paints on its own schedule (a window widget) asks for a repaint and returns
  // true; the chart is then drawn by that repaint, not by the caller. Others return false.
  virtual bool ScheduleRepaint() { return false; }
};

// The main window as the search sees it: told, synchronously, that the search has ended (it
// unlocks its commands and shows "ready.").
class TMainWindowLink {
 public:
  virtual ~TMainWindowLink() = default;
  virtual void SearchEnded() = 0;
};
