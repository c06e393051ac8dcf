/*
 * Checks the marks that the setup dialog gives its pages, each test on a dialog and a temporary
 * folder of its own. Values entered through the form's setters lead to states that are compared
 * for pages 0 to 2, and messages collect in Dialog.Errors, so a test can also tell whether a mark
 * came with one. Other tests look at pixels, of the state icons, of the tree and of its delegate.
 * The last test runs a complete interface check and saves a picture of each page.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStackedWidget>
#include <QTreeWidget>
#include <filesystem>

#include "InterfaceCheckRunner.h"
#include "SetupTestSupport.h"

using setup_test::ExampleKernel;
using setup_test::FixtureKernel;
using setup_test::TDialogUnderTest;
using setup_test::TTestFolder;

namespace {

using TStates = std::array<TPageState, 3>;

class PageStatesTest : public ::testing::Test {
 protected:
  // Kernel, parameter and algorithm page in this order. As one array they compare in a single
  // expectation, so a change to a page that should have kept its mark shows too.
  TStates States() const { return {Form.PageState(0), Form.PageState(1), Form.PageState(2)}; }

  void SelectNode(int node) { Form.PageTree->setCurrentItem(Form.PageTree->topLevelItem(node)); }

  void SetKernel(const std::string& file, TKernelInterface kind, const std::string& arguments) {
    Form.SetFileName(file);
    Form.SetInterface(kind);
    Form.SetStaticArguments(arguments);
  }

  // The definition file name is stored even when the file does not read.
  void SetDefinition(const std::string& file) {
    // An unreadable file throws out of the setter. Swallowing that lets the tests go on to see
    // which mark the page gets.
    try {
      Form.SetParamDefinitionFileName(file);
    } catch (const std::exception&) {
    }
  }

  // The colour in the middle of a node's state icon.
  QColor IconColour(const QImage& tree, int node) {
    // The rectangle is in viewport coordinates, so the image must be grabbed from the viewport,
    // not from the whole tree.
    const QRect row = Form.PageTree->visualItemRect(Form.PageTree->topLevelItem(node));
    // The icon is 16 pixels square, so 8 leads from its corner to its middle: x is 25 + 8 = 33
    // from the row's left edge, y is 8 from its top.
    return tree.pixelColor(row.left() + 19 + 10 - 4 + 8, row.top() + 8);
  }

  TTestFolder Temp;
  TDialogUnderTest Dialog;
  // Refers into Dialog and so has to be declared after it. Temp comes first and is destroyed last,
  // so the files outlive the dialog.
  TSetupDialog& Form = Dialog.Form;
};

TEST_F(PageStatesTest, NothingEnteredMarksOnlyTheAlgorithmPage) {
  SelectNode(2);
  EXPECT_EQ(Form.PageStack->currentWidget(), Form.AlgorithmPage);
  EXPECT_EQ(Form.ActivePageIndex(), 2);
  // The algorithm page counts as verified without any input, since its initial settings already
  // pass.
  EXPECT_EQ(States(), (TStates{psNone, psNone, psVerified}));
  // The check's caption and cursor are gone again.
  EXPECT_EQ(Form.windowTitle(), "Setup");
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(Dialog.Errors.empty());
}

TEST_F(PageStatesTest, KernelPageMarks) {
  const std::string text = Temp.Write("kernel.txt", "text");
  // The rows run one after another on the same dialog. Each sets all three values, so nothing is
  // left over from the row before.
  const struct {
    std::string file;
    TKernelInterface kind;
    std::string arguments;
    TPageState state;
  } cases[] = {
      {"", ikNamedPipe, "", psNone},
      {"", ikNamedPipe, "%pn%", psPartial},
      {Temp.Path("missing.so"), ikLibrary, "", psFailed},
      {text, ikUndefined, "", psFailed},
      {FixtureKernel("hostname_calc_only.so"), ikLibrary, "", psFailed},  // no version export
      {ExampleKernel("sphere.so"), ikLibrary, "", psVerified},
      {ExampleKernel("pipe-kernel"), ikNamedPipe, "%pn% sphere", psVerified},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + c.arguments);
    SetKernel(c.file, c.kind, c.arguments);
    Form.UpdatePageStates();
    EXPECT_EQ(Form.PageState(0), c.state);
  }
  // A missing or unsuitable kernel shows in the mark alone. A message comes only in the test
  // below, where the file exists but cannot be loaded.
  EXPECT_TRUE(Dialog.Errors.empty());
}

TEST_F(PageStatesTest, ParameterPageMarksWithoutMessages) {
  const std::string good = Temp.Write("def.txt", "0 1 # a\n");
  const std::string bad = Temp.Write("bad.txt", "0 x # a\n");
  // Nothing entered gives no mark, one of the two names gives partial, and both give verified,
  // unless the definition is missing or unreadable.
  const struct {
    std::string definition;
    std::string result;
    TPageState state;
  } cases[] = {
      {"", "", psNone},
      {"", "result.txt", psPartial},
      {good, "", psPartial},
      {good, "result.txt", psVerified},
      {bad, "result.txt", psFailed},
      {Temp.Path("missing.txt"), "result.txt", psFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.definition + " " + c.result);
    SetDefinition(c.definition);
    Form.SetResultFile(c.result);
    // Setting a bad definition may itself have reported something. Cleared here, the list shows
    // what UpdatePageStates alone adds.
    Dialog.Errors.clear();
    Form.UpdatePageStates();
    EXPECT_EQ(Form.PageState(1), c.state);
    EXPECT_TRUE(Dialog.Errors.empty());
  }
}

TEST_F(PageStatesTest, LibraryThatCannotBeLoadedIsReportedAndKeepsTheOtherMarks) {
  SetDefinition(Temp.Write("def.txt", "0 1 # a\n"));
  Form.SetResultFile("result.txt");
  Form.UpdatePageStates();
  EXPECT_EQ(States(), (TStates{psNone, psVerified, psVerified}));

  const std::string broken = Temp.Write("broken.so", "not a library");
  SetKernel(broken, ikLibrary, "");
  Form.SetResultFile("");  // the parameter page turns partial at once
  Form.UpdatePageStates();
  // The unloadable library leaves its page partial, not failed as a missing path does. The
  // parameter page was verified before, so its partial mark shows that the update reached it
  // despite the load error.
  EXPECT_EQ(States(), (TStates{psPartial, psPartial, psVerified}));
  ASSERT_EQ(Dialog.Errors.size(), 1u);
  EXPECT_EQ(Dialog.Errors[0], "Library " + broken + " not found. Please check path name!");
  EXPECT_EQ(Form.windowTitle(), "Setup");
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(PageStatesTest, StateIconsDrawnByTheProgram) {
  const std::array<QPixmap, 4> icons = MakeStateIcons();
  for (const QPixmap& icon : icons) EXPECT_EQ(icon.size(), QSize(16, 16));
  // These indices are positions in the array from MakeStateIcons, and the pixel tests below rely
  // on the same order.
  EXPECT_EQ(StateIconIndex(psPartial), 0);
  EXPECT_EQ(StateIconIndex(psFailed), 1);
  EXPECT_EQ(StateIconIndex(psVerified), 2);
  EXPECT_EQ(StateIconIndex(psNone), 3);

  const auto hasColour = [](const QImage& image, auto test) {
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        // Transparent and faintly blended edge pixels are passed over, so only solid parts of the
        // drawing count.
        if (c.alpha() > 200 && test(c)) return true;
      }
    }
    return false;
  };
  // The three colour ranges do not overlap: yellow needs red above 180, which green forbids, and
  // green above 160, which red forbids. One pixel can therefore never satisfy two of them.
  const auto red = [](const QColor& c) { return c.red() > 150 && c.green() < 90 && c.blue() < 90; };
  const auto green = [](const QColor& c) {
    return c.green() > 120 && c.red() < 90 && c.blue() < 90;
  };
  const auto yellow = [](const QColor& c) {
    return c.red() > 180 && c.green() > 160 && c.blue() < 90;
  };
  const QImage partial = icons[0].toImage();
  EXPECT_TRUE(hasColour(partial, red) && hasColour(partial, green) && hasColour(partial, yellow));
  EXPECT_TRUE(hasColour(icons[1].toImage(), red));
  EXPECT_FALSE(hasColour(icons[1].toImage(), green));
  EXPECT_TRUE(hasColour(icons[2].toImage(), green));
  EXPECT_FALSE(hasColour(icons[2].toImage(), red));
  // The test accepts every colour, so this demands that the icon has no solid pixel at all.
  EXPECT_FALSE(hasColour(icons[3].toImage(), [](const QColor&) { return true; }));
}

TEST_F(PageStatesTest, TreeShowsTheMarksAndTheShownPageInBoldItalic) {
  // One missing kernel is enough for three different marks: failed, none for the empty parameter
  // page, and verified for the algorithm page.
  Form.SetFileName(Temp.Path("missing.so"));
  Form.show();
  SelectNode(2);
  const QImage tree = Form.PageTree->viewport()->grab().toImage();
  const QColor failed = IconColour(tree, 0);
  const QColor none = IconColour(tree, 1);
  const QColor verified = IconColour(tree, 2);
  EXPECT_GT(failed.red(), 150);
  EXPECT_LT(failed.green(), 90);
  EXPECT_EQ(none, QColor(Qt::white));
  EXPECT_GT(verified.green(), 120);
  EXPECT_LT(verified.red(), 90);

  // The grey connecting line left of the middle node.
  const QRect middle = Form.PageTree->visualItemRect(Form.PageTree->topLevelItem(1));
  const QColor line = tree.pixelColor(middle.left() + 19 / 2, middle.center().y() - 4);
  EXPECT_EQ(line, QColor(Qt::gray));

  // The node of the page shown is drawn in bold italic: its text takes more room.
  const auto inkRight = [&](int activePage) {
    // Both calls paint the same row, that of page 2, with the same font and no mark. Only the page
    // reported as active differs.
    TPageTreeDelegate delegate(
        19, [activePage] { return activePage; }, [](int) { return psNone; });
    QStyleOptionViewItem option;
    option.font = Form.PageTree->font();
    option.palette = Form.PageTree->palette();
    option.rect = QRect(0, 0, 200, 20);
    QImage image(200, 20, QImage::Format_RGB32);
    QPainter painter(&image);
    delegate.paint(&painter, option, Form.PageTree->model()->index(2, 0));
    painter.end();
    int right = 0;
    // Columns run from left to right, so the last dark one found is where the text ends. Starting
    // at 30 leaves out the connecting line.
    for (int x = 30; x < image.width(); ++x) {
      for (int y = 0; y < image.height(); ++y) {
        if (qGray(image.pixel(x, y)) < 100) right = x;
      }
    }
    return right;
  };
  EXPECT_GT(inkRight(2), inkRight(0));
  Form.hide();
}

// Pictures of the four pages after a check, for people to look at.
TEST_F(PageStatesTest, SavesPicturesOfThePagesAfterACheck) {
  // Lies in the build folder rather than in Temp, so the pictures are still there after the test.
  const std::string folder = std::string(KALIBRIX_BINARY_DIR) + "/setup-dialog-pages";
  std::filesystem::create_directories(folder);
  SetKernel(ExampleKernel("pipe-kernel"), ikNamedPipe, "%pn% rosenbrock");
  SetDefinition(Temp.Write("rosenbrock.def", "-2\t2\t# x\n-1\t3\t# y\n"));
  Form.SetResultFile(Temp.Path("results/rosenbrock-result.txt"));
  Form.SetMaxEpochs(500);
  Form.SetSearchAlgorithm(saNelderMead);
  Form.show();
  Form.CheckInterface();
  // The check's lines and marks are complete only once it has ended, so everything below depends
  // on this wait.
  TInterfaceCheckRunner::WaitForCheck(&Form, std::chrono::seconds(60));
  EXPECT_THAT(setup_test::Lines(Form.CheckList),
              ::testing::Contains("Named pipe server is set up correctly!"));
  // Page 4 has a picture but no state in States(). Ending with 0 leaves the kernel page shown.
  for (int node : {1, 2, 3, 0}) {
    SelectNode(node);
    QApplication::processEvents();
    const std::string file = folder + "/page-" + std::to_string(node + 1) + ".png";
    EXPECT_TRUE(Form.grab().save(QString::fromStdString(file)));
  }
  EXPECT_EQ(States(), (TStates{psVerified, psVerified, psVerified}));
  Form.hide();
}

}  // namespace
