#include "LogList.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "FileChoosers.h"

// ---- widest line ------------------------------------------------------------------------------

TLogLineDelegate::TLogLineDelegate(QListWidget* list) : QStyledItemDelegate(list), FList(list) {
  QAbstractItemModel* model = list->model();
  connect(model, &QAbstractItemModel::rowsInserted, this,
          [this](const QModelIndex&, int first, int last) { Measure(first, last); });
  connect(model, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
            Measure(topLeft.row(), bottomRight.row());
          });
  connect(model, &QAbstractItemModel::modelReset, this, [this] { FWidest = 0; });
  connect(model, &QAbstractItemModel::rowsRemoved, this, [this] {
    if (FList->count() == 0) FWidest = 0;
  });
}

std::optional<int> TLogLineDelegate::AdvanceSum(const QString& text) {
  const QFont& font = FList->font();
  if (FAdvances.empty() || font != FAdvancesFont) {
    FAdvancesFont = font;
    FAdvances.assign(256, -1.0);
  }
  const QFontMetricsF metrics(font);
  qreal sum = 0;
  for (const QChar c : text) {
    if (c.unicode() >= FAdvances.size()) return std::nullopt;
    qreal& advance = FAdvances[c.unicode()];
    if (advance < 0) advance = metrics.horizontalAdvance(c);
    sum += advance;
  }
  return static_cast<int>(std::ceil(sum));
}

// Only the lines that came or changed are measured; the size of every line follows when the
// widest grows, which after the first lines of a search is rare. Laying out a line's text to
// measure it costs microseconds, and a fast search adds thousands of lines a second: a line of
// Latin-1 text counts as wide as the advances of its characters add up to, which kerning only
// narrows, and only the widest of those lines is laid out (in case its kerning widens it). So
// every line fits, and the widest is at most a few pixels short of the list's width.
void TLogLineDelegate::Measure(int first, int last) {
  const QFontMetrics metrics(FList->font());
  int widest = FWidest;
  int widestSum = -1;
  int widestSumRow = -1;
  for (int row = std::max(0, first); row <= last && row < FList->count(); ++row) {
    const QString text = FList->item(row)->text();
    const std::optional<int> sum = AdvanceSum(text);
    if (!sum) {
      widest = std::max(widest, metrics.horizontalAdvance(text));
    } else if (*sum > widestSum) {
      widestSum = *sum;
      widestSumRow = row;
    }
  }
  if (widestSumRow >= 0 && widestSum > FWidest) {
    widest =
        std::max({widest, widestSum, metrics.horizontalAdvance(FList->item(widestSumRow)->text())});
  }
  if (widest <= FWidest) return;
  FWidest = widest;
  emit sizeHintChanged(FList->model()->index(std::max(0, first), 0));
}

QSize TLogLineDelegate::sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  // The text's margins inside an item, as the style draws them.
  const QWidget* widget = option.widget;
  const QStyle* style = widget ? widget->style() : QApplication::style();
  const int margin = 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, &option, widget) + 1);
  size.setWidth(std::max(size.width(), FWidest + margin));
  return size;
}

bool TLogLineDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                 const QStyleOptionViewItem& option, const QModelIndex& index) {
  if (event->type() != QEvent::ToolTip || !index.isValid()) {
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  }
  const QString line = index.data(Qt::DisplayRole).toString();
  if (line.trimmed().isEmpty()) {
    QToolTip::hideText();
  } else {
    QToolTip::showText(event->globalPos(), line, view, option.rect);
  }
  return true;
}

// ---- context menu -----------------------------------------------------------------------------

TLogListTools::TLogListTools(QListWidget* list)
    : QObject(list), FList(list), FMenu(new QMenu(list)) {
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setContextMenuPolicy(Qt::CustomContextMenu);

  CopyAction = FMenu->addAction("&Copy");
  CopyAction->setShortcut(QKeySequence::Copy);
  CopyAction->setShortcutContext(Qt::WidgetShortcut);
  CopyAllAction = FMenu->addAction("Copy &all");
  FMenu->addSeparator();
  SaveAction = FMenu->addAction("&Save log as...");
  // The copy key works on the list itself, without the menu.
  list->addAction(CopyAction);

  connect(CopyAction, &QAction::triggered, this,
          [this] { QApplication::clipboard()->setText(SelectedLines().join('\n')); });
  connect(CopyAllAction, &QAction::triggered, this,
          [this] { QApplication::clipboard()->setText(AllLines().join('\n')); });
  connect(SaveAction, &QAction::triggered, this, &TLogListTools::SaveLog);
  connect(list, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    CopyAction->setEnabled(!FList->selectedItems().isEmpty());
    CopyAllAction->setEnabled(FList->count() > 0);
    SaveAction->setEnabled(FList->count() > 0);
    FMenu->popup(FList->viewport()->mapToGlobal(at));
  });

  ChooseLogFile = [list]() -> std::optional<QString> {
    QFileDialog dialog(list->window(), "Save log as");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    CloseCompleterPopupsWhenFinished(dialog);
    return RunFileDialog(dialog, TFileChooser::Log);
  };
  ShowError = [list](const QString& message) {
    QMessageBox::critical(list->window(), "Error", message);
  };
}

QStringList TLogListTools::SelectedLines() const {
  QList<int> rows;
  for (const QListWidgetItem* item : FList->selectedItems()) rows.append(FList->row(item));
  std::sort(rows.begin(), rows.end());
  QStringList lines;
  for (const int row : rows) lines.append(FList->item(row)->text());
  return lines;
}

QStringList TLogListTools::AllLines() const {
  QStringList lines;
  for (int row = 0; row < FList->count(); ++row) lines.append(FList->item(row)->text());
  return lines;
}

bool TLogListTools::SaveLines(const QStringList& lines, const QString& fileName, QString* error) {
  QFile file(fileName);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    if (error) *error = "Cannot save the log to '" + fileName + "': " + file.errorString();
    return false;
  }
  for (const QString& line : lines) file.write((line + '\n').toUtf8());
  if (!file.flush()) {
    if (error) *error = "Cannot save the log to '" + fileName + "': " + file.errorString();
    return false;
  }
  return true;
}

void TLogListTools::SaveLog() {
  const auto fileName = ChooseLogFile();
  if (!fileName) return;
  RememberChosenFile(TFileChooser::Log, *fileName);
  QString error;
  if (!SaveLines(AllLines(), *fileName, &error)) ShowError(error);
}
