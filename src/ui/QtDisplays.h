#pragma once

#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

#include "solver/Displays.h"

class QLabel;
class QListWidget;
class QPainter;
class QProgressBar;

// Qt adapters of the displays a search writes to. Each wraps a widget it does not own; all are
// used on the user-interface thread only.

// The log: a list widget whose lines all have the same height, so appending stays cheap however
// long the log grows (a list with varying heights re-measures every line on each scroll).
//
// While it batches (during a search), new lines wait in the adapter and reach the list together
// at the next FlushBatch, once per frame: the list takes a thousand lines at once for little more
// than the cost of one. Replacing or deleting the last line acts on the waiting lines first.
class TQtLogList : public TLogList {
 public:
  // Sets uniform item sizes on the list and lets it follow new lines at its end.
  explicit TQtLogList(QListWidget* list);

  void AddLine(const std::string& text) override;
  void ReplaceLastLine(const std::string& text) override;
  void DeleteLastLine() override;
  void Clear() override;

  // Turning batching off adds the waiting lines.
  void SetBatching(bool batching);
  void FlushBatch();

 private:
  QListWidget* FList;
  bool FBatching = false;
  QStringList FBatch;  // lines added to the log but not yet to the list
};

class TQtProgressBar : public TProgressBar {
 public:
  explicit TQtProgressBar(QProgressBar* bar) : FBar(bar) {}
  int32_t Min() const override;
  int32_t Max() const override;
  void SetPosition(int32_t position) override;

 private:
  QProgressBar* FBar;
};

// A status panel. With a label, the text is shown after it, and an empty text as the label and
// "---" (the time of arrival: "ETA: ---").
class TQtTextPanel : public TTextPanel {
 public:
  explicit TQtTextPanel(QLabel* panel, QString label = {})
      : FPanel(panel), FLabel(std::move(label)) {}
  void SetText(const std::string& text) override;

 private:
  QLabel* FPanel;
  QString FLabel;
};

// Canvas drawing through a QPainter, with the pixel rules the chart is laid out for (the SVG
// canvas of the runner follows them too): rectangles exclude their right and bottom edges, text
// is drawn on the brush colour from its top-left.
class TQtCanvas : public TCanvas {
 public:
  explicit TQtCanvas(QPainter& painter);

  void SetPenColor(TColor color) override;
  void SetBrushColor(TColor color) override;
  void Rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom) override;
  void Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2) override;
  void TextOut(int32_t x, int32_t y, const std::string& text) override;
  int32_t TextWidth(const std::string& text) override;

 private:
  QPainter& FPainter;
  TColor FBrush = clWhite;
};

// The chart area. Qt paints a widget only inside its paint event, so a drawing requested from
// outside (the search's chart redraw after every epoch) only schedules a repaint: Qt merges
// those into one paint per frame and the window stays responsive during a fast search. The
// paint event then calls OnPaint, which draws through Canvas().
class TQtPaintBox : public QWidget, public TPaintBox {
  Q_OBJECT

 public:
  explicit TQtPaintBox(QWidget* parent = nullptr);
  ~TQtPaintBox() override;

  int32_t Width() const override { return width(); }
  int32_t Height() const override { return height(); }
  // Inside the paint event: the canvas of the widget. Outside: schedules a repaint and hands
  // out a canvas that measures text but draws nothing.
  TCanvas& Canvas() override;
  bool ScheduleRepaint() override {
    RequestRepaint();
    return true;
  }

  // Paced, repaints asked for from outside wait for FlushRepaint (once a frame while a search
  // runs) instead of following every epoch. Turning pacing off repaints what waits.
  void SetPaced(bool paced);
  void FlushRepaint();

  // Called by every paint event with the canvas active; nothing is painted when it is empty.
  std::function<void()> OnPaint;
  // Called while the mouse moves over the area (its point in the area and on the screen).
  std::function<void(const QPoint& at, const QPoint& globalAt)> OnHover;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  class TMeasuringCanvas;
  void RequestRepaint();

  TCanvas* FActiveCanvas = nullptr;
  bool FPaced = false;
  bool FRepaintDue = false;
  std::unique_ptr<TMeasuringCanvas> FMeasuringCanvas;
};

// QString conversions of the core's UTF-8 text.
QString ToQString(const std::string& text);
std::string ToStdString(const QString& text);
