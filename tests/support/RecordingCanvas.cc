/*
 * Turns each drawing call into one text appended to the operations list, so that a test can
 * compare a drawing, order included, as plain strings.
 */
#include "support/RecordingCanvas.h"

namespace {

std::string ColorText(TColor color) {
  return std::to_string(color.Red) + "," + std::to_string(color.Green) + "," +
         std::to_string(color.Blue);
}

// Joins with commas and no blanks: {10, 20} gives "10,20", an empty list gives an empty text.
std::string Numbers(std::initializer_list<int32_t> values) {
  std::string text;
  for (const int32_t value : values) {
    if (!text.empty()) text += ",";
    text += std::to_string(value);
  }
  return text;
}

}  // namespace

void TRecordingCanvas::SetPenColor(TColor color) {
  FOperations.push_back("pen " + ColorText(color));
}

void TRecordingCanvas::SetBrushColor(TColor color) {
  FOperations.push_back("brush " + ColorText(color));
}

void TRecordingCanvas::Rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  FOperations.push_back("rect " + Numbers({left, top, right, bottom}));
}

void TRecordingCanvas::Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  FOperations.push_back("line " + Numbers({x1, y1, x2, y2}));
}

void TRecordingCanvas::TextOut(int32_t x, int32_t y, const std::string& text) {
  // The label comes last and unescaped, so commas inside it cannot be mistaken for coordinates.
  FOperations.push_back("text " + Numbers({x, y}) + "," + text);
}

int32_t TRecordingCanvas::TextWidth(const std::string& text) {
  // With the default width of 6, "0.25" measures 4 * 6 = 24 pixels.
  return static_cast<int32_t>(text.size()) * FCharWidth;
}
