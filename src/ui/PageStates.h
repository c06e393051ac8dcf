#pragma once

#include <QPixmap>
#include <QStyledItemDelegate>
#include <array>
#include <functional>
#include <optional>
#include <string>

#include "control/SearchSettings.h"

// The state mark of one setup page, shown as an icon in front of its tree node.
enum TPageState { psNone, psPartial, psFailed, psVerified };

// The setup pages: the kernel, the parameters, the search algorithm, the parallel search.
inline constexpr int kPageCount = 4;

// The four 16 by 16 state icons, drawn by the program: 0 a dot shaded yellow, green and red,
// 1 a red dot, 2 a green dot, 3 empty.
std::array<QPixmap, 4> MakeStateIcons();

// The icon index that shows a mark.
int StateIconIndex(TPageState state);

// What the kernel page's mark is worked out from; FileExists and the evaluator are the real ones
// unless a test wants otherwise.
struct TPageStateInput {
  TSearchSettings Settings;
  bool DirectionSelected = false;  // a line of the direction list is selected
  // Whether the kernel is tried (started or loaded). Without, its mark is what can be told
  // without it: nothing, a missing file, or partial until it is tried.
  bool TryKernel = true;
  // What is wrong with the parameter table being edited, which then marks its page failed.
  std::optional<std::string> TableProblem;
};

// The marks of the pages. The kernel is tried through a short-lived cost function evaluator and
// the definition file is read, and its box checked. An error while creating the evaluator (a
// library that cannot be loaded) is passed on after the kernel mark has been set to partial in
// `states`; the other marks then keep their previous values. When `reasons` is given, it receives
// for each page worked out what its mark is based on (what is missing or wrong).
//
// The parallel search page: no mark while its settings are the defaults (one instance, one
// start, no isolation); failed when a library kernel would run in the kernel host program and
// that program is not found; verified otherwise.
void WorkOutPageStates(const TPageStateInput& input, std::array<TPageState, kPageCount>& states,
                       std::array<std::string, kPageCount>* reasons = nullptr);

// The tooltip of a page's mark: what its colour means, then the reason.
QString PageStateToolTip(TPageState state, const std::string& reason);

// Draws the setup tree's nodes completely: the node of the page shown in bold italic, the grey
// connecting lines, the state icon and the text.
class TPageTreeDelegate : public QStyledItemDelegate {
 public:
  // activePage gives the index of the page shown; stateOf the mark of a page.
  TPageTreeDelegate(int indent, std::function<int()> activePage,
                    std::function<TPageState(int)> stateOf, QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  int FIndent;
  std::function<int()> FActivePage;
  std::function<TPageState(int)> FStateOf;
  std::array<QPixmap, 4> FIcons;
};
