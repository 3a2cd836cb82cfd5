// The client list on the window, in-process: loopback clients appear in slot order with their
// texts, leave the list after Stop, and no rows reach a window that is shutting down.
#include <gtest/gtest.h>

#include <QApplication>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTreeView>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/loopback.h"
#include "platform/gui/qt/native.h"
#include "platform/text.h"
#include "server/client_table.h"
#include "shell/main_window.h"
#include "supervision/watchdog.h"

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int LatencyColumn = 7;
constexpr int LastTimestampColumn = 8;
// How long a pass's rows may take to reach the list: a pass is due every 200 ms, but a machine
// that is busy (a sanitizer build, other work beside the tests) can hold up the watchdog or the
// window for seconds. Each wait ends as soon as what it waits for holds.
constexpr milliseconds PassPatience(15000);

// Runs the window's events until Done holds or Limit has passed; whether Done holds.
bool ProcessEventsUntil(const std::function<bool()>& Done, milliseconds Limit) {
  const auto Deadline = Clock::now() + Limit;
  while (Clock::now() < Deadline) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    if (Done()) return true;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return Done();
}

void ProcessEventsFor(milliseconds Span) {
  ProcessEventsUntil([] { return false; }, Span);
}

// The stored tick of the active slot that holds Address, as the list should show it.
std::string StoredTimestampText(const std::string& Address) {
  TLockHold Hold(ClientsLock);
  for (const TClientRec& Slot : Clients)
    if (Slot.Active && Slot.ClientIP.Text() == Address) return IntToStr(static_cast<int32_t>(Slot.LastTimestamp));
  return "no active slot";
}

class WatchDogWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { QtWidget(Form)->show(); }

  int Rows() const { return Form.ClientsTable->RowCount(); }
  std::string Cell(int Row, int Column) const { return Form.ClientsTable->CellText(Row, Column); }
  // The start/stop button, clicked as the operator clicks it.
  void ClickButton1() { QtButton(*Form.Button1)->click(); }
  QTreeView* List() const { return QtListView(*Form.ClientsTable); }

  TForm1 Form;
};

TEST_F(WatchDogWindowTest, ListShowsTheClientsInSlotOrderAndEmptiesAfterStop) {
  ClickButton1();
  {
    TTestClient First(3), Second(2), Third(4);
    ASSERT_TRUE(First.Exchange({-5, 6, -7, 8, 'T', '*'}));
    ASSERT_TRUE(Second.Exchange({100, 200, 1000, 1000, 'U', ' '}));
    ASSERT_TRUE(Third.Exchange({300, -400, -1000, -32768, 'V', ' '}));
    const char* Expected[3][7] = {{"127.0.0.3", "-5", "6", "T", "-7", "8", "*"},
                                  {"127.0.0.2", "100", "200", "U", "1000", "1000", " "},
                                  {"127.0.0.4", "300", "-400", "V", "-1000", "-32768", " "}};
    // Waits for a pass that lists the states as they are stored now. The clients exchange again
    // now and then while it waits, so that none goes silent long enough to be freed; a pass taken
    // before the latest exchange still shows the older time stamps, and is waited past.
    const auto ListShowsStored = [&] {
      if (Rows() != 3) return false;
      for (int Row = 0; Row < 3; ++Row)
        if (Cell(Row, LastTimestampColumn) != StoredTimestampText(Expected[Row][0])) return false;
      return true;
    };
    auto LastExchange = Clock::now();
    ASSERT_TRUE(ProcessEventsUntil(
        [&] {
          if (ListShowsStored()) return true;
          if (Clock::now() - LastExchange < milliseconds(300)) return false;
          LastExchange = Clock::now();
          return !(First.Exchange({-5, 6, -7, 8, 'T', '*'}) && Second.Exchange({100, 200, 1000, 1000, 'U', ' '}) &&
                   Third.Exchange({300, -400, -1000, -32768, 'V', ' '}));
        },
        PassPatience));
    ASSERT_EQ(Rows(), 3);

    for (int Row = 0; Row < 3; ++Row) {
      for (int Column = 0; Column < 7; ++Column)
        EXPECT_EQ(Cell(Row, Column), Expected[Row][Column]) << Row << "," << Column;
      const int Latency = std::stoi(Cell(Row, LatencyColumn));
      EXPECT_GE(Latency, 0);
      EXPECT_LE(Latency, 1000);
      EXPECT_EQ(Cell(Row, LastTimestampColumn), StoredTimestampText(Expected[Row][0]));
      EXPECT_EQ(Cell(Row, 9), "") << "a tenth column";
    }
    ClickButton1();
    EXPECT_TRUE(First.CutOff(1000));
  }
  // The clients' last states are a little older than Stop: freed by the first pass that finds them
  // silent for more than a second.
  EXPECT_TRUE(ProcessEventsUntil([this] { return Rows() == 0; }, PassPatience));
  ProcessEventsFor(milliseconds(500));
  EXPECT_EQ(Rows(), 0) << "the list filled again after Stop";
}

// The rows of a pass over slots that hold these addresses, in this order; the row at place P
// shows tankX -100 - P and LastTimestamp 2^31 + P.
TListRows PassRows(const std::vector<const char*>& Addresses) {
  TListRows Listed;
  for (const char* Address : Addresses) {
    TClientRec Slot{};
    Slot.ClientIP.Assign(Address);
    Slot.TankX = -100 - static_cast<int32_t>(Listed.size());
    Slot.LastTimestamp = 2147483648u + static_cast<uint32_t>(Listed.size());
    Slot.TankD = 'T';
    Slot.BulletD = ' ';
    Listed.push_back(ClientRow(Slot));
  }
  return Listed;
}

TEST_F(WatchDogWindowTest, ListTakesEachPassWholeAsItGrowsAndShrinks) {
  const std::vector<std::vector<const char*>> Passes = {{"10.0.0.1", "10.0.0.2", "10.0.0.3"},
                                                        {"10.0.0.4", "10.0.0.2", "10.0.0.3", "10.0.0.5", "10.0.0.6"},
                                                        {"10.0.0.6", "10.0.0.1"},
                                                        {"10.0.0.7", "10.0.0.8"},
                                                        {}};
  for (const auto& Pass : Passes) {
    Form.ClientsTable->ReplaceRows(PassRows(Pass));
    QApplication::processEvents();
    ASSERT_EQ(Rows(), static_cast<int>(Pass.size()));
    for (int Row = 0; Row < Rows(); ++Row) {
      EXPECT_EQ(Cell(Row, 0), Pass[static_cast<size_t>(Row)]);
      EXPECT_EQ(Cell(Row, 1), std::to_string(-100 - Row));
      EXPECT_EQ(Cell(Row, LastTimestampColumn), std::to_string(-2147483648LL + Row));
    }
  }
  const int Widths[] = {150, 45, 45, 45, 50, 50, 50, 50, 90};
  for (int Column = 0; Column < 9; ++Column) EXPECT_EQ(List()->columnWidth(Column), Widths[Column]);
}

TEST_F(WatchDogWindowTest, EveryPassDropsTheOperatorsSelection) {
  ClickButton1();
  TTestClient Client(7);
  ASSERT_TRUE(Client.Exchange({1, 2, 3, 4, 'T', ' '}));
  ASSERT_TRUE(ProcessEventsUntil([this] { return Rows() == 1; }, PassPatience));
  List()->selectionModel()->select(List()->model()->index(0, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
  ASSERT_TRUE(List()->selectionModel()->hasSelection());
  // The client keeps exchanging, so the pass that drops the selection still lists it.
  EXPECT_TRUE(ProcessEventsUntil(
      [&] {
        return !List()->selectionModel()->hasSelection() || !Client.Exchange({1, 2, 3, 4, 'T', ' '});
      },
      PassPatience));
  EXPECT_FALSE(List()->selectionModel()->hasSelection());
  EXPECT_EQ(Rows(), 1);
  ClickButton1();
}

TEST_F(WatchDogWindowTest, OneWatchDogRunsAcrossStopAndStart) {
  ClickButton1();
  const WatchDogThread* const First = Form.Server().RunningWatchDog();
  ASSERT_NE(First, nullptr);
  ClickButton1();
  EXPECT_EQ(Form.Server().RunningWatchDog(), First) << "Stop ended the watchdog";
  ClickButton1();
  EXPECT_EQ(Form.Server().RunningWatchDog(), First) << "a second Start made a second watchdog";
  {
    TTestClient Client(5);
    ASSERT_TRUE(Client.Exchange({1, 2, 3, 4, 'T', ' '}));
    EXPECT_TRUE(ProcessEventsUntil(
        [&] {
          return (Rows() == 1 && Cell(0, 0) == "127.0.0.5") || !Client.Exchange({1, 2, 3, 4, 'T', ' '});
        },
        PassPatience));
    EXPECT_TRUE(Rows() == 1 && Cell(0, 0) == "127.0.0.5");
    ClickButton1();
  }
}

TEST_F(WatchDogWindowTest, NoRowsReachTheListOnceTheWindowShutsDown) {
  ClickButton1();
  TTestClient Client(6);
  ASSERT_TRUE(Client.Exchange({1, 2, 3, 4, 'T', ' '}));
  ASSERT_TRUE(ProcessEventsUntil([this] { return Rows() == 1; }, PassPatience));
  // Two passes' rows, still showing the client, wait in the queue while the window is busy.
  std::this_thread::sleep_for(milliseconds(450));
  Form.ShutDown();
  EXPECT_EQ(Form.Server().RunningWatchDog(), nullptr);
  Form.ClientsTable->Clear();
  ProcessEventsFor(milliseconds(300));
  EXPECT_EQ(Rows(), 0) << "rows reached the window after it shut down";
}
}  // namespace
