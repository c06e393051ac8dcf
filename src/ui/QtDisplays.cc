#include "QtDisplays.h"

#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScrollBar>
#include <memory>

QString ToQString(const std::string& text) { return QString::fromStdString(text); }

std::string ToStdString(const QString& text) { return text.toStdString(); }

// ---- log ---------------------------------------------------------------------------------------

TQtLogList::TQtLogList(QListWidget* list) : FList(list) {
  FList->setUniformItemSizes(true);
  // The list follows new lines only while the user has not scrolled away from the end to read.
  // It scrolls when its scroll range grows, that is once its lines are laid out again: scrolling
  // after each added line would lay out the whole list for every line.
  QScrollBar* bar = FList->verticalScrollBar();
  auto atEnd = std::make_shared<bool>(true);
  QObject::connect(bar, &QScrollBar::valueChanged, FList,
                   [bar, atEnd](int value) { *atEnd = value >= bar->maximum(); });
  QObject::connect(bar, &QScrollBar::rangeChanged, FList, [bar, atEnd](int, int maximum) {
    if (*atEnd) bar->setValue(maximum);
  });
}

void TQtLogList::AddLine(const std::string& text) {
  if (FBatching) {
    FBatch.append(ToQString(text));
  } else {
    FList->addItem(ToQString(text));
  }
}

void TQtLogList::ReplaceLastLine(const std::string& text) {
  if (!FBatch.isEmpty()) {
    FBatch.last() = ToQString(text);
    return;
  }
  const int count = FList->count();
  if (count == 0) {
    AddLine(text);
    return;
  }
  FList->item(count - 1)->setText(ToQString(text));
}

void TQtLogList::DeleteLastLine() {
  if (!FBatch.isEmpty()) {
    FBatch.removeLast();
    return;
  }
  const int count = FList->count();
  if (count > 0) delete FList->takeItem(count - 1);
}

void TQtLogList::Clear() {
  FBatch.clear();
  FList->clear();
}

void TQtLogList::SetBatching(bool batching) {
  if (!batching) FlushBatch();
  FBatching = batching;
}

void TQtLogList::FlushBatch() {
  if (FBatch.isEmpty()) return;
  FList->addItems(FBatch);
  FBatch.clear();
  // Lines added in a batch while the list follows its end scroll it at once; Qt then left the
  // new lines and the scroll bar unpainted until something else repainted them (a search's log
  // stayed blank until the mouse passed over it). List and bar are repainted with the frame.
  FList->viewport()->update();
  FList->verticalScrollBar()->update();
}

// ---- progress bar and text panel ---------------------------------------------------------------

int32_t TQtProgressBar::Min() const { return FBar->minimum(); }

int32_t TQtProgressBar::Max() const { return FBar->maximum(); }

void TQtProgressBar::SetPosition(int32_t position) { FBar->setValue(position); }

void TQtTextPanel::SetText(const std::string& text) {
  if (FLabel.isEmpty()) {
    FPanel->setText(ToQString(text));
  } else {
    FPanel->setText(FLabel + (text.empty() ? QString("---") : ToQString(text)));
  }
}

// ---- canvas ------------------------------------------------------------------------------------

namespace {

QColor ToQColor(TColor color) { return QColor(color.Red, color.Green, color.Blue); }

}  // namespace

TQtCanvas::TQtCanvas(QPainter& painter) : FPainter(painter) {
  FPainter.setRenderHint(QPainter::Antialiasing, false);
  FPainter.setPen(QPen(ToQColor(clBlack), 0));
  FPainter.setBrush(ToQColor(FBrush));
}

void TQtCanvas::SetPenColor(TColor color) { FPainter.setPen(QPen(ToQColor(color), 0)); }

void TQtCanvas::SetBrushColor(TColor color) {
  FBrush = color;
  FPainter.setBrush(ToQColor(color));
}

void TQtCanvas::Rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  // A cosmetic pen covers both edge pixels of drawRect, so the box is one pixel smaller to
  // leave the right and bottom edges out.
  if (right <= left || bottom <= top) return;
  FPainter.drawRect(left, top, right - left - 1, bottom - top - 1);
}

void TQtCanvas::Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  FPainter.drawLine(x1, y1, x2, y2);
}

void TQtCanvas::TextOut(int32_t x, int32_t y, const std::string& text) {
  const QString qtext = ToQString(text);
  const QFontMetrics metrics = FPainter.fontMetrics();
  const QRect box(x, y, metrics.horizontalAdvance(qtext), metrics.height());
  FPainter.fillRect(box, ToQColor(FBrush));
  const QPen pen = FPainter.pen();
  FPainter.setPen(Qt::black);
  FPainter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, qtext);
  FPainter.setPen(pen);
}

int32_t TQtCanvas::TextWidth(const std::string& text) {
  return FPainter.fontMetrics().horizontalAdvance(ToQString(text));
}

// ---- paint box ---------------------------------------------------------------------------------

class TQtPaintBox::TMeasuringCanvas : public TCanvas {
 public:
  explicit TMeasuringCanvas(const QWidget& widget) : FWidget(widget) {}
  void SetPenColor(TColor) override {}
  void SetBrushColor(TColor) override {}
  void Rectangle(int32_t, int32_t, int32_t, int32_t) override {}
  void Line(int32_t, int32_t, int32_t, int32_t) override {}
  void TextOut(int32_t, int32_t, const std::string&) override {}
  int32_t TextWidth(const std::string& text) override {
    return FWidget.fontMetrics().horizontalAdvance(ToQString(text));
  }

 private:
  const QWidget& FWidget;
};

TQtPaintBox::TQtPaintBox(QWidget* parent)
    : QWidget(parent), FMeasuringCanvas(std::make_unique<TMeasuringCanvas>(*this)) {
  // The chart paints every pixel of its box when there is one, and nothing otherwise: the
  // window's own background shows through then (a blank chart area).
  setAutoFillBackground(false);
  setMouseTracking(true);
}

void TQtPaintBox::mouseMoveEvent(QMouseEvent* event) {
  if (OnHover) OnHover(event->position().toPoint(), event->globalPosition().toPoint());
  QWidget::mouseMoveEvent(event);
}

TQtPaintBox::~TQtPaintBox() = default;

TCanvas& TQtPaintBox::Canvas() {
  if (FActiveCanvas) return *FActiveCanvas;
  RequestRepaint();
  return *FMeasuringCanvas;
}

void TQtPaintBox::RequestRepaint() {
  if (FPaced) {
    FRepaintDue = true;
  } else {
    update();
  }
}

void TQtPaintBox::SetPaced(bool paced) {
  FPaced = paced;
  if (!paced) FlushRepaint();
}

void TQtPaintBox::FlushRepaint() {
  if (!FRepaintDue) return;
  FRepaintDue = false;
  update();
}

void TQtPaintBox::paintEvent(QPaintEvent*) {
  if (!OnPaint) return;
  QPainter painter(this);
  TQtCanvas canvas(painter);
  FActiveCanvas = &canvas;
  try {
    OnPaint();
  } catch (...) {
    // A paint event has no caller to report to; the next paint tries again.
  }
  FActiveCanvas = nullptr;
}
