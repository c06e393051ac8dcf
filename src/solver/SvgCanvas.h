#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "solver/Displays.h"

// A canvas that builds an SVG picture (the headless runner writes the chart with it). Painting
// an opaque rectangle over the whole picture discards what lay beneath, so repainting the chart
// after every epoch keeps only the latest picture.
class TSvgCanvas : public TCanvas {
 public:
  static constexpr int32_t kFontSize = 11;  // pixels
  static constexpr int32_t kCharWidth = 7;  // a generous estimate for digits at that size

  TSvgCanvas(int32_t width, int32_t height) : FWidth(width), FHeight(height) {}

  void SetPenColor(TColor color) override { FPen = color; }
  void SetBrushColor(TColor color) override { FBrush = color; }
  void Rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom) override;
  void Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2) override;
  void TextOut(int32_t x, int32_t y, const std::string& text) override;
  int32_t TextWidth(const std::string& text) override;

  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  // The complete SVG document.
  std::string Document() const;
  // Replaces `path` with the document as the result file is written: a regular file (or the
  // null device), reached without another user's link, replaced as a whole. Raises
  // EInOutError naming the file.
  void SaveToFile(const std::string& path) const;

 private:
  int32_t FWidth;
  int32_t FHeight;
  TColor FPen = clBlack;
  TColor FBrush = clWhite;
  std::vector<std::string> FElements;
};

// A paint box of a fixed size over an SVG canvas.
class TSvgPaintBox : public TPaintBox {
 public:
  TSvgPaintBox(int32_t width, int32_t height) : FCanvas(width, height) {}

  int32_t Width() const override { return FCanvas.Width(); }
  int32_t Height() const override { return FCanvas.Height(); }
  TCanvas& Canvas() override { return FCanvas; }
  const TSvgCanvas& Svg() const { return FCanvas; }

 private:
  TSvgCanvas FCanvas;
};
