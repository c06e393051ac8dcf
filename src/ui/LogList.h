#pragma once

#include <QFont>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <functional>
#include <optional>
#include <vector>

class QAction;
class QListWidget;
class QMenu;

// The log list's lines all have the size of the widest line seen since the list was last
// emptied: the list keeps uniform item sizes (cheap however long the log grows) and still
// scrolls horizontally to the end of its longest line. Each line shows itself whole as its
// tooltip.
class TLogLineDelegate : public QStyledItemDelegate {
 public:
  explicit TLogLineDelegate(QListWidget* list);

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

  int WidestLine() const { return FWidest; }

 private:
  void Measure(int first, int last);
  // The sum of the advances of the text's characters, kept per character; none for text outside
  // Latin-1.
  std::optional<int> AdvanceSum(const QString& text);

  QListWidget* FList;
  int FWidest = 0;
  QFont FAdvancesFont;           // the font FAdvances belong to
  std::vector<qreal> FAdvances;  // by Latin-1 character; below 0: not yet known
};

// What the user can do with the log's lines: select several, copy them, copy all, save the log
// to a text file. Owns the list's context menu.
class TLogListTools : public QObject {
  Q_OBJECT

 public:
  explicit TLogListTools(QListWidget* list);

  // The selected lines, in their order in the log, or every line.
  QStringList SelectedLines() const;
  QStringList AllLines() const;

  // Writes every line to a text file (one line each, LF ends); false and an error text when it
  // cannot be written.
  static bool SaveLines(const QStringList& lines, const QString& fileName, QString* error);

  QMenu* ContextMenu() const { return FMenu; }
  QAction* CopyAction;
  QAction* CopyAllAction;
  QAction* SaveAction;

  // Asks for the file to save the log to; nothing when cancelled. Tests replace it.
  std::function<std::optional<QString>()> ChooseLogFile;
  // Shows an error; tests replace it.
  std::function<void(const QString& message)> ShowError;

 private:
  void SaveLog();

  QListWidget* FList;
  QMenu* FMenu;
};
