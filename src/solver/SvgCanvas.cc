/*
 * Turns paint calls into SVG elements, kept as text in the order they were painted, so later
 * elements cover earlier ones. The current pen and brush colours are written into each shape as it
 * is added; changing them afterwards affects only later shapes. The document is put together from
 * the list on request, which leaves the canvas unchanged.
 */
#include "solver/SvgCanvas.h"

#include "platform/FileSystem.h"

namespace {

std::string ColorText(TColor color) {
  return "rgb(" + std::to_string(color.Red) + "," + std::to_string(color.Green) + "," +
         std::to_string(color.Blue) + ")";
}

// Pixel coordinates name pixel cells; a one-pixel line runs through the cells' middles.
std::string Center(int32_t value) { return std::to_string(value) + ".5"; }

// Works character by character, so the ampersands it writes itself are not escaped again.
std::string Escaped(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace

void TSvgCanvas::Rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  // An opaque rectangle over the whole picture hides all that was painted before. Without this
  // clearing, the list would grow with each repaint.
  if (left <= 0 && top <= 0 && right >= FWidth && bottom >= FHeight) FElements.clear();
  if (right - left < 1 || bottom - top < 1) return;
  // Right and bottom are exclusive. From 0 to 10 the outline runs from 0.5 with width 9, to 9.5,
  // and so covers pixels 0 to 9.
  FElements.push_back("<rect x=\"" + Center(left) + "\" y=\"" + Center(top) + "\" width=\"" +
                      std::to_string(right - left - 1) + "\" height=\"" +
                      std::to_string(bottom - top - 1) + "\" fill=\"" + ColorText(FBrush) +
                      "\" stroke=\"" + ColorText(FPen) + "\"/>");
}

void TSvgCanvas::Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  FElements.push_back("<line x1=\"" + Center(x1) + "\" y1=\"" + Center(y1) + "\" x2=\"" +
                      Center(x2) + "\" y2=\"" + Center(y2) + "\" stroke=\"" + ColorText(FPen) +
                      "\"/>");
}

void TSvgCanvas::TextOut(int32_t x, int32_t y, const std::string& text) {
  // The text's cell is filled with the brush first, as a paint box does.
  FElements.push_back("<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
                      "\" width=\"" + std::to_string(TextWidth(text)) + "\" height=\"" +
                      std::to_string(kFontSize + 2) + "\" fill=\"" + ColorText(FBrush) + "\"/>");
  // SVG places text by its baseline while y here is the top of the cell, hence the added font
  // size: y = 20 puts the baseline at 31.
  FElements.push_back("<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y + kFontSize) +
                      "\">" + Escaped(text) + "</text>");
}

int32_t TSvgCanvas::TextWidth(const std::string& text) {
  // Counts bytes, not characters: "3.14" gives 4 * 7 = 28 pixels, and a UTF-8 character of two
  // bytes counts twice.
  return static_cast<int32_t>(text.size()) * kCharWidth;
}

std::string TSvgCanvas::Document() const {
  std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  document += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(FWidth) +
              "\" height=\"" + std::to_string(FHeight) + "\" viewBox=\"0 0 " +
              std::to_string(FWidth) + " " + std::to_string(FHeight) +
              "\" font-family=\"sans-serif\" font-size=\"" + std::to_string(kFontSize) +
              "\" shape-rendering=\"crispEdges\">\n";
  for (const std::string& element : FElements) document += element + "\n";
  return document + "</svg>\n";
}

void TSvgCanvas::SaveToFile(const std::string& path) const {
  // Under the result file's rules: a regular file, never through another user's link, replaced
  // as a whole so a reader never meets half a chart.
  ReplaceFileContent(path, Document());
}
