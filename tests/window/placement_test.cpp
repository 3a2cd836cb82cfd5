// The window's placement: the fit itself as a table of cases, then a window placed on each of the
// offscreen screens that the tests run on (tests/window/screens.h).
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <string>

#include "platform/gui/controls.h"
#include "platform/gui/qt/native.h"
#include "shell/main_window.h"

namespace {
// Frame is the window's rectangle before fitting, Available the screen area it must fit in, and
// Want the rectangle expected back.
struct TFitCase {
  const char* Name;
  QRect Frame, Available, Want;
};

void PrintTo(const TFitCase& C, std::ostream* Out) { *Out << C.Name; }

// Fitting shifts the window to the screen edge and cuts it only where it is larger than the
// screen. For example, 1024 - 578 gives x = 446 and 768 - 507 gives y = 261. On 1067 x 600 the
// result is 489 and 93. A 500-wide screen cuts the width to 500 but keeps y = 120, since 120 + 507
// fits within 800. An empty Available leaves the frame unchanged.
const TFitCase FitCases[] = {
    {"fits_keeps_place_and_size", {786, 120, 578, 507}, {0, 0, 1600, 1000}, {786, 120, 578, 507}},
    {"fits_exactly_to_the_edges", {0, 0, 1600, 1000}, {0, 0, 1600, 1000}, {0, 0, 1600, 1000}},
    {"touches_the_right_and_bottom_edges", {1022, 493, 578, 507}, {0, 0, 1600, 1000}, {1022, 493, 578, 507}},
    {"off_the_right_edge_moved_left", {786, 120, 578, 507}, {0, 0, 1024, 768}, {446, 120, 578, 507}},
    {"off_the_bottom_edge_moved_up", {100, 400, 578, 507}, {0, 0, 1024, 768}, {100, 261, 578, 507}},
    {"a_scale_of_1_5_on_1600_pixels", {786, 120, 578, 507}, {0, 0, 1067, 600}, {489, 93, 578, 507}},
    {"wider_than_the_screen_cut_to_it", {786, 120, 578, 507}, {0, 0, 500, 800}, {0, 120, 500, 507}},
    {"larger_both_ways_fills_it", {786, 120, 578, 507}, {0, 0, 400, 300}, {0, 0, 400, 300}},
    {"above_and_left_of_the_screen_moved_in", {-50, -20, 200, 100}, {0, 0, 800, 600}, {0, 0, 200, 100}},
    {"a_screen_away_from_the_origin", {786, 120, 578, 507}, {1920, 0, 640, 480}, {1920, 0, 578, 480}},
    {"a_panel_along_the_top_is_kept_clear", {10, 0, 578, 507}, {0, 32, 1600, 968}, {10, 32, 578, 507}},
    {"no_screen_geometry_leaves_it", {786, 120, 578, 507}, {}, {786, 120, 578, 507}},
};

class FitOnScreenTest : public ::testing::TestWithParam<TFitCase> {};

TEST_P(FitOnScreenTest, LiesWhollyOnTheScreenAndKeepsWhatFits) {
  const TFitCase& C = GetParam();
  const QRect Got = FitOnScreen(C.Frame, C.Available);
  EXPECT_EQ(Got, C.Want);
  // An empty screen rectangle contains nothing, so containment is checked only when there is a
  // screen to fit in.
  if (!C.Available.isEmpty()) {
    EXPECT_TRUE(C.Available.contains(Got)) << "not wholly on the screen";
  }
}

// Each case is named by its Name, so a failure names the situation.
INSTANTIATE_TEST_SUITE_P(Cases, FitOnScreenTest, ::testing::ValuesIn(FitCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Returns nullptr when no screen of that name exists, which the tests turn into a failed
// assertion.
QScreen* ScreenNamed(const QString& Name) {
  for (QScreen* S : QGuiApplication::screens())
    if (S->name() == Name) return S;
  return nullptr;
}

// The main window's own place, asked for on each screen: its place from that screen's corner, brought
// onto the screen where the screen is narrower than that.
struct TScreenCase {
  const char* Screen;
  // Keeps set to false asserts only that the window was moved or resized. It does not say where
  // the window must end up.
  bool Keeps;  // whether the window fits there as asked
};

void PrintTo(const TScreenCase& C, std::ostream* Out) { *Out << C.Screen; }

class PlacementOnScreenTest : public ::testing::TestWithParam<TScreenCase> {};

TEST_P(PlacementOnScreenTest, TheWindowLiesOnTheScreenThatShowsIt) {
  const TScreenCase& C = GetParam();
  QScreen* Screen = ScreenNamed(C.Screen);
  ASSERT_NE(Screen, nullptr) << "the offscreen platform lacks screen " << C.Screen;
  const QRect Available = Screen->availableGeometry();
  // The asked point is offset from the screen's own corner and kept at least 10 pixels inside its
  // width, so the point always lies on that screen. On a 1067-wide screen the x offset stays 786.
  // 786 + 578 = 1364 is then too wide, so the window must move.
  const QPoint Asked = Available.topLeft() + QPoint(std::min(786, Available.width() - 10), 120);
  TForm Form;
  Form.SetPlacement(Asked.x(), Asked.y(), 578, 507);
  QWidget* Window = QtWidget(Form);
  Window->show();
  QApplication::processEvents();
  // The window must end up on the screen the asked point is on, not on the first screen.
  EXPECT_EQ(Window->screen(), Screen);
  EXPECT_TRUE(Available.contains(Window->frameGeometry())) << "frame off " << C.Screen;
  if (C.Keeps) {
    EXPECT_EQ(Window->pos(), Asked);
    EXPECT_EQ(Window->size(), QSize(578, 507));
  } else {
    // Only a change from the asked frame is checked here, because where it lands is covered by the
    // containment check above.
    EXPECT_NE(Window->frameGeometry(), QRect(Asked, QSize(578, 507)));
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, PlacementOnScreenTest,
                         ::testing::Values(TScreenCase{"Desktop", true}, TScreenCase{"Small", false},
                                           TScreenCase{"Scaled", false}),
                         [](const auto& Info) { return std::string(Info.param.Screen); });

// The scaled screen as the window sees it: 1600 x 900 device pixels are 1067 x 600 of its own.
TEST(PlacementOnScreen, TheScaledScreenIsSmallerInTheWindowsPixels) {
  QScreen* Scaled = ScreenNamed("Scaled");
  ASSERT_NE(Scaled, nullptr);
  // A ratio of 1.5 divides the screen's device pixels by 1.5 in the window's own pixels.
  EXPECT_NEAR(Scaled->devicePixelRatio(), 1.5, 0.01);
  // 786 + 578 = 1364 pixels is more than this width, which is why the Scaled case cannot keep its
  // asked place.
  EXPECT_LT(Scaled->availableGeometry().width(), 786 + 578);
}

TEST(PlacementOnScreen, TheMainWindowKeepsItsPlaceOnALargeScreen) {
  TForm1 Form;
  // With no placement asked for, the main window opens at its own place and size on the default
  // screen.
  EXPECT_EQ(QtWidget(Form)->pos(), QPoint(786, 120));
  EXPECT_EQ(QtWidget(Form)->size(), QSize(578, 507));
}
}  // namespace
