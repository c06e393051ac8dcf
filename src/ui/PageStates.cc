/*
 * Works out a state mark and a reason for the setup pages, and draws those marks in the setup
 * tree. WorkOutPageStates asks one helper per page for the kernel, parameter and parallel pages,
 * takes the direction page from a flag, and copies the results into the caller's arrays. The marks
 * come from real checks: files are looked for, the definition file is parsed, and the kernel may
 * be started. TPageTreeDelegate fetches marks through its stateOf callback while painting and
 * turns them into icons through StateIconIndex, so painting runs none of these checks itself.
 */
#include "PageStates.h"

#include <QConicalGradient>
#include <QPainter>
#include <QRadialGradient>
#include <memory>

#include "files/FileImport.h"
#include "kernel/CostFunctionEvaluator.h"
#include "kernel/KernelHost.h"
#include "platform/FileSystem.h"

namespace {

// The dot and gradient coordinates below are absolute and fit this size, so they must change along
// with it.
constexpr int IconSize = 16;

QPixmap EmptyIcon() {
  QPixmap icon(IconSize, IconSize);
  // A new pixmap has undefined contents, so it is cleared before anything is drawn on it.
  icon.fill(Qt::transparent);
  return icon;
}

// A dot of diameter 10 in the middle of the icon, with a thin darker rim.
QPixmap DotIcon(const QBrush& fill, const QColor& rim) {
  QPixmap icon = EmptyIcon();
  QPainter painter(&icon);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(rim, 1));
  painter.setBrush(fill);
  // The one-pixel rim straddles the outline: an ellipse from 3.5 to 12.5 covers 3 to 13, which is
  // 10 wide and centred at 8.
  painter.drawEllipse(QRectF(3.5, 3.5, 9, 9));
  return icon;
}

// A dot lit from the upper left, so it reads as a small ball.
QPixmap ShadedDot(const QColor& colour) {
  QRadialGradient gradient(QPointF(6.5, 6.5), 6, QPointF(6, 6));
  gradient.setColorAt(0, colour.lighter(170));
  gradient.setColorAt(1, colour);
  return DotIcon(gradient, colour.darker(150));
}

// The dot of a page that is partly set up: yellow, green and red around its middle.
QPixmap MultiColouredDot() {
  QConicalGradient gradient(QPointF(8, 8), 90);
  gradient.setColorAt(0.0, QColor(255, 220, 0));
  gradient.setColorAt(0.33, QColor(0, 190, 0));
  gradient.setColorAt(0.66, QColor(230, 0, 0));
  // Ends on the colour it began with, so no hard edge shows where the sweep closes.
  gradient.setColorAt(1.0, QColor(255, 220, 0));
  return DotIcon(gradient, QColor(90, 90, 90));
}

}  // namespace

// The order must match the indexes StateIconIndex returns.
std::array<QPixmap, 4> MakeStateIcons() {
  return {MultiColouredDot(), ShadedDot(QColor(220, 0, 0)), ShadedDot(QColor(0, 170, 0)),
          EmptyIcon()};
}

int StateIconIndex(TPageState state) {
  switch (state) {
    case psPartial:
      return 0;
    case psFailed:
      return 1;
    case psVerified:
      return 2;
    case psNone:
      break;
  }
  // Reached by psNone, and by a value outside the enumeration, so the result is a valid index into
  // the four icons.
  return 3;
}

namespace {

struct TMark {
  TPageState State;
  std::string Reason;
};

TMark KernelPageState(const TSearchSettings& settings, bool tryKernel) {
  if (settings.FileName.empty()) {
    // Arguments without a file mean the user has begun, so the page counts as partial rather than
    // untouched.
    if (settings.StaticArguments.empty()) return {psNone, ""};
    return {psPartial, "No kernel file is chosen yet."};
  }
  if (!FileExists(settings.FileName)) {
    return {psFailed, "The kernel file '" + settings.FileName + "' does not exist."};
  }
  // Tested after the file check, so a missing kernel file reads as failed even when the kernel is
  // not to be tried.
  if (!tryKernel) {
    return {psPartial,
            "The kernel has not been tried as it is set now: switch pages, or run the "
            "interface check."};
  }
  // A library that cannot be loaded raises here; the caller keeps the mark partial.
  auto evaluator = TCostFunctionEvaluator::Create(settings.FileName, settings.StaticArguments,
                                                  settings.Interface);
  if (evaluator->IsResponding()) return {psVerified, "The kernel answered."};
  return {psFailed,
          "The kernel did not answer. Check its interface and arguments, and run the interface "
          "check (right-click the list on this page) to see which step fails."};
}

TMark ParametersPageState(const TSearchSettings& settings,
                          const std::optional<std::string>& tableProblem) {
  // A problem in the table being edited outranks everything else; the definition file is then not
  // even looked at.
  if (tableProblem) return {psFailed, "The parameter table: " + *tableProblem};
  const std::string& definition = settings.ParamDefinitionFileName;
  if (definition.empty()) {
    if (settings.ResultFile.empty()) return {psNone, ""};
    return {psPartial, "No parameter definition file is chosen yet."};
  }
  if (!FileExists(definition)) {
    return {psFailed, "The parameter definition file '" + definition + "' does not exist."};
  }
  TParameterDefinitionFileParser parser;
  try {
    parser.ReadFile(definition);
  } catch (const std::exception& error) {
    // A mark, not a message.
    return {psFailed, "The parameter definition file cannot be read: " + std::string(error.what())};
  }
  // The box is checked on what ReadFile has just loaded. A separate try lets the reason tell an
  // unreadable file from a box no search can run in.
  try {
    parser.CheckBox();
  } catch (const std::exception& error) {
    return {psFailed, "No search can run in this box: " + std::string(error.what())};
  }
  // Comes last, so a broken definition file shows as failed and not merely partial. The result
  // file only has to be named; whether it exists is not tested.
  if (settings.ResultFile.empty()) {
    return {psPartial, "The parameter definition file reads well; no result file is chosen yet."};
  }
  return {psVerified, "The parameter definition file reads well and a result file is chosen."};
}

std::string Counted(int32_t count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

TMark ParallelPageState(const TSearchSettings& settings) {
  const TParallelSettings& parallel = settings.Parallel;
  if (parallel == TParallelSettings{}) return {psNone, ""};
  // The host program matters only when both conditions hold; otherwise its path is not looked up
  // and cannot fail the page.
  const bool hosted = settings.Interface == ikLibrary && parallel.IsolatesLibraryKernel();
  if (hosted) {
    try {
      const std::string host = KernelHostPath();
      if (!IsExecutableFile(host)) {
        return {psFailed, "The kernel host program " + host +
                              ", which runs library kernel "
                              "instances, is not there or cannot be run."};
      }
    } catch (const std::exception& error) {
      return {psFailed, error.what()};
    }
  }
  // Two instances and one start, for example, give "2 kernel instances, 1 start."
  std::string reason = Counted(parallel.KernelInstances, "kernel instance", "kernel instances") +
                       ", " + Counted(parallel.Starts, "start", "starts") + ".";
  if (hosted) reason += " The library kernel runs in the kernel host program, which is found.";
  return {psVerified, reason};
}

}  // namespace

void WorkOutPageStates(const TPageStateInput& input, std::array<TPageState, kPageCount>& states,
                       std::array<std::string, kPageCount>* reasons) {
  // While the kernel is tried its mark reads partial, so an error leaves it there.
  states[0] = psPartial;
  // The kernel goes first and results are stored only after all three helpers return. If it
  // throws, `reasons` is left untouched, so reasons[0] may still describe an earlier mark.
  const TMark kernel = KernelPageState(input.Settings, input.TryKernel);
  const TMark parameters = ParametersPageState(input.Settings, input.TableProblem);
  const TMark parallel = ParallelPageState(input.Settings);
  states[0] = kernel.State;
  states[1] = parameters.State;
  // This page is never unmarked or failed: a direction is either selected or still to be chosen.
  states[2] = input.DirectionSelected ? psVerified : psPartial;
  states[3] = parallel.State;
  if (reasons) {
    (*reasons)[0] = kernel.Reason;
    (*reasons)[1] = parameters.Reason;
    (*reasons)[2] = input.DirectionSelected ? "A search direction is chosen."
                                            : "No search direction is chosen yet.";
    (*reasons)[3] = parallel.Reason;
  }
}

QString PageStateToolTip(TPageState state, const std::string& reason) {
  QString meaning;
  switch (state) {
    case psNone:
      return "No mark: nothing is entered on this page yet.";
    case psPartial:
      meaning = "Multi-coloured dot: partly set up, not yet verified.";
      break;
    case psFailed:
      meaning = "Red dot: a file is missing or failed its test.";
      break;
    case psVerified:
      meaning = "Green dot: verified.";
      break;
  }
  return reason.empty() ? meaning : meaning + "\n" + QString::fromStdString(reason);
}

// --- the tree ----------------------------------------------------------------------------------

TPageTreeDelegate::TPageTreeDelegate(int indent, std::function<int()> activePage,
                                     std::function<TPageState(int)> stateOf, QObject* parent)
    : QStyledItemDelegate(parent),
      FIndent(indent),
      FActivePage(std::move(activePage)),
      FStateOf(std::move(stateOf)),
      FIcons(MakeStateIcons()) {}

void TPageTreeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  int level = 0;
  QModelIndex page = index;
  // Climbs to the top-level ancestor, whose row is the page index. A nested node therefore carries
  // the icon of its page, and `level` gives its depth.
  while (page.parent().isValid()) {
    page = page.parent();
    ++level;
  }
  painter->save();

  QFont font = option.font;
  const bool shown = level == 0 && index.row() == FActivePage();
  font.setBold(shown);
  font.setItalic(shown);
  painter->setFont(font);

  // The whole row is erased, so a node that turns from bold to plain leaves nothing behind.
  QRect row = option.rect;
  painter->fillRect(row, Qt::white);
  row.setLeft(row.left() + level * FIndent);

  const int x = row.left() + FIndent / 2;
  const int y = row.top() + row.height() / 2;
  painter->setPen(Qt::gray);
  painter->drawLine(x, y, row.left() + FIndent + 5, y);
  // Reaches one pixel into the row above so the segments join. The very first top-level row has
  // nothing above it to connect to.
  if (index.row() > 0 || level > 0) painter->drawLine(x, y, x, row.top() - 1);
  if (index.sibling(index.row() + 1, 0).isValid()) painter->drawLine(x, y, x, row.bottom() + 1);

  // With an indent of 20 the icon starts 26 pixels into the row and its dot spans 29 to 39. The
  // text starts at 40, overlapping only the icon's transparent margin.
  const int left = FIndent + row.left() + 10;
  painter->drawPixmap(left - 4, row.top(), FIcons[StateIconIndex(FStateOf(page.row()))]);

  painter->setPen(option.palette.color(QPalette::Text));
  // In a column too narrow for the text the width stops at zero instead of going negative.
  const QRect textRect(left + 10, row.top(), std::max(0, row.right() - left - 10), row.height());
  painter->drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                    index.data(Qt::DisplayRole).toString());
  painter->restore();
}

// Measures in bold italic whatever the node's present font, so the size stays the same when the
// active page changes. FIndent + 20 is the text offset used in paint, and the height leaves room
// for the icon: at least 18 pixels, or 22 for a font 20 high.
QSize TPageTreeDelegate::sizeHint(const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
  QFont font = option.font;
  font.setBold(true);
  font.setItalic(true);
  const QFontMetrics metrics(font);
  const int textWidth = metrics.horizontalAdvance(index.data(Qt::DisplayRole).toString());
  return QSize(FIndent + 20 + textWidth + 4, std::max(IconSize + 2, metrics.height() + 2));
}
