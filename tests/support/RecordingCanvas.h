#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "solver/Displays.h"

// A canvas that writes down what is drawn on it, one text per primitive, for checking the
// exact drawing of the chart:
//   "pen R,G,B"  "brush R,G,B"  "rect L,T,R,B"  "line X1,Y1,X2,Y2"  "text X,Y,LABEL"
// Text is CharWidth pixels per character wide.
class TRecordingCanvas : public TCanvas {
 public:
  explicit TRecordingCanvas(int32_t charWidth = 6) : FCharWidth(charWidth) {}

  void SetPenColor(TColor color) override;
  void SetBrushColor(TColor color) override;
  void Rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom) override;
  void Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2) override;
  void TextOut(int32_t x, int32_t y, const std::string& text) override;
  int32_t TextWidth(const std::string& text) override;

  const std::vector<std::string>& Operations() const { return FOperations; }
  void Clear() { FOperations.clear(); }

 private:
  int32_t FCharWidth;
  std::vector<std::string> FOperations;
};

// A paint box of a fixed size over a recording canvas.
class TRecordingPaintBox : public TPaintBox {
 public:
  TRecordingPaintBox(int32_t width, int32_t height, int32_t charWidth = 6)
      : FWidth(width), FHeight(height), FCanvas(charWidth) {}

  int32_t Width() const override { return FWidth; }
  int32_t Height() const override { return FHeight; }
  TCanvas& Canvas() override { return FCanvas; }
  TRecordingCanvas& Recording() { return FCanvas; }

 private:
  int32_t FWidth;
  int32_t FHeight;
  TRecordingCanvas FCanvas;
};
