// The main window in-process: its layout, Start/Stop as the button drives it, and what the
// operator sees when the game port cannot be opened.
#include "shell/main_window.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <chrono>
#include <functional>
#include <thread>

#include "core/loopback.h"
#include "platform/gui/qt/native.h"
#include "platform/sockets.h"

namespace {
using Clock = std::chrono::steady_clock;

// The label as the window shows it, which a desktop may have changed.
QString ShownLabel(const TButton* Button) { return QtButton(*Button)->text(); }
// Like ShownLabel, this reads the widget's own text and not the text the form last set.
QString ShownText(const TEdit* Edit) { return QtEdit(*Edit)->text(); }

// Events are pumped in slices of up to 20 ms with 5 ms sleeps between them, and Done is checked
// after each slice. Done gets one final check once the deadline has passed, so a condition met at
// the last moment still counts.
bool ProcessEventsUntil(const std::function<bool()>& Done, std::chrono::milliseconds Limit) {
  const auto Deadline = Clock::now() + Limit;
  while (Clock::now() < Deadline) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    if (Done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return Done();
}

// Closes every message box as soon as it shows, and keeps its text.
class TBoxCloser {
 public:
  // Seen, if given, is called as each box is found, before it is closed.
  explicit TBoxCloser(std::function<void()> Seen = nullptr) : OnSeen(std::move(Seen)) {
    // The timer keeps firing while a box is open, because the box's modal loop keeps processing
    // events. Each tick looks for a message box among the modal widgets.
    Poll.setInterval(10);
    QObject::connect(&Poll, &QTimer::timeout, [this] {
      if (auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        Texts.push_back(Box->text());
        // OnSeen runs while the box is still up, so a caller can record the window's state under
        // the box.
        if (OnSeen) OnSeen();
        // accept closes the box, which returns control to the code that opened it.
        Box->accept();
      }
    });
    Poll.start();
  }
  std::vector<QString> Texts;

 private:
  std::function<void()> OnSeen;
  QTimer Poll;
};

// A listening socket on the game port, as another program would hold it.
class TPortSquatter {
 public:
  TPortSquatter() : Fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    // SO_REUSEADDR lets the bind succeed even while old connections on the port linger.
    const int On = 1;  // earlier tests may leave connections of the port in TIME_WAIT
    ::setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_port = htons(GamePort);
    Address.sin_addr.s_addr = htonl(INADDR_ANY);
    // Holds is true only when both bind and listen succeed. The socket then takes the game port on
    // all addresses, so the server's own bind must fail.
    Holds = ::bind(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0 && ::listen(Fd, 5) == 0;
  }
  ~TPortSquatter() { ::close(Fd); }
  bool Holds = false;

 private:
  int Fd;
};

TEST(MainWindow, NewWindowShowsItsTextsColumnsAndPlaces) {
  TForm1 Form;
  QWidget* Window = QtWidget(Form);
  EXPECT_EQ(Window->windowTitle(), QString("Brindlecart server  v.1.2b"));
  EXPECT_EQ(Window->size(), QSize(578, 507));
  EXPECT_EQ(Window->pos(), QPoint(786, 120));
  EXPECT_EQ(ShownLabel(Form.Button1), QString("Start server"));
  EXPECT_EQ(ShownText(Form.Edit1), QString("Brindlecart test server"));
  EXPECT_TRUE(QtEdit(*Form.Edit1)->isEnabled());
  EXPECT_FALSE(Form.Timer1->Enabled());
  EXPECT_EQ(Form.Timer1->Interval(), 1000u);
  EXPECT_EQ(Form.ClientsTable->RowCount(), 0);

  const char* Captions[] = {"ClientIP", "tankX",   "tankY",   "TankD",        "BulletX",
                            "BulletY",  "BulletD", "Latency", "LastTimestamp"};
  const int Widths[] = {150, 45, 45, 45, 50, 50, 50, 50, 90};
  QTreeView* List = QtListView(*Form.ClientsTable);
  auto* Model = List->model();
  ASSERT_EQ(Model->columnCount(), 9);
  for (int C = 0; C < 9; ++C) {
    EXPECT_EQ(Model->headerData(C, Qt::Horizontal).toString(), QString(Captions[C]));
    EXPECT_EQ(List->columnWidth(C), Widths[C]) << Captions[C];
  }
  // Geometry is checked only after the window is shown and its pending events are processed.
  Window->show();
  QApplication::processEvents();
  // The panel's 41 pixels sit at the bottom, from 466 to 507, the window's full height. The list
  // fills the 466 pixels above it.
  EXPECT_EQ(QtWidget(*Form.Panel1)->geometry(), QRect(0, 466, 578, 41));
  EXPECT_EQ(List->geometry(), QRect(0, 0, 578, 466));
  EXPECT_EQ(QtButton(*Form.Button1)->geometry(), QRect(8, 8, 75, 25));
  EXPECT_EQ(QtEdit(*Form.Edit1)->geometry(), QRect(96, 8, 417, 21));
}

TEST(MainWindow, ClickTogglesTheServerCaptionAndTheNameBox) {
  TForm1 Form;
  QtButton(*Form.Button1)->click();
  EXPECT_EQ(ShownLabel(Form.Button1), QString("Stop server"));
  EXPECT_FALSE(QtEdit(*Form.Edit1)->isEnabled());
  EXPECT_TRUE(Form.Timer1->Enabled());
  EXPECT_TRUE(Form.Server().Serving());
  {
    // The client is destroyed at the end of this scope, before the state after the stop is
    // checked.
    TTestClient Client(2);
    EXPECT_TRUE(Client.Exchange({1, 2, 3, 4, 'T', ' '}));
    QtButton(*Form.Button1)->click();
    // The stopping click must cut off the client that is still connected. Its socket must not
    // outlive the server.
    EXPECT_TRUE(Client.CutOff(1000));
  }
  EXPECT_EQ(ShownLabel(Form.Button1), QString("Start server"));
  EXPECT_TRUE(QtEdit(*Form.Edit1)->isEnabled());
  EXPECT_FALSE(Form.Timer1->Enabled());
  EXPECT_FALSE(Form.Server().Serving());
  // Stopping releases every socket, and nothing listens on the game port afterwards.
  EXPECT_EQ(HeldSocketCount(), 0u);
  EXPECT_TRUE(PortRefusesConnections());
}

TEST(MainWindow, ALabelTheDesktopRewroteStillStartsAndStopsTheServer) {
  TForm1 Form;
  // What KDE's accelerator manager does to the labels of Qt programs.
  QtButton(*Form.Button1)->setText("&Start server");
  QtButton(*Form.Button1)->click();
  EXPECT_TRUE(Form.Server().Serving()) << "the rewritten label was taken for Stop";
  {
    TTestClient Client(2);
    EXPECT_TRUE(Client.Exchange({1, 2, 3, 4, 'T', ' '}));
  }
  QtButton(*Form.Button1)->setText("S&top server");
  QtButton(*Form.Button1)->click();
  EXPECT_FALSE(Form.Server().Serving());
}

TEST(MainWindow, APortThatCannotBeOpenedIsReportedAndTheWindowGoesBackToStopped) {
  TPortSquatter Squatter;
  ASSERT_TRUE(Squatter.Holds);
  TForm1 Form;
  QtWidget(Form)->show();
  bool TickingUnderTheBox = true;
  // The timer's state is recorded when the box appears, before it is closed. This shows whether
  // the beacon was already stopped while the operator read the error.
  TBoxCloser Closer([&] { TickingUnderTheBox = Form.Timer1->Enabled(); });
  QtButton(*Form.Button1)->click();
  ASSERT_TRUE(
      ProcessEventsUntil([&] { return !Closer.Texts.empty() && !Form.Server().Serving(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(Closer.Texts[0].startsWith("System Error.  Code: ")) << Closer.Texts[0].toStdString();
  EXPECT_FALSE(TickingUnderTheBox) << "the beacon announced a server that accepts no one while the box waited";
  EXPECT_EQ(ShownLabel(Form.Button1), QString("Start server"));
  EXPECT_TRUE(QtEdit(*Form.Edit1)->isEnabled());
  EXPECT_FALSE(Form.Timer1->Enabled()) << "the beacon goes on announcing a server that accepts no one";
  EXPECT_EQ(HeldSocketCount(), 0u);
}

TEST(MainWindow, NameBoxHoldsANameLongerThanADatagramAndAShortOneAfterIt) {
  TForm1 Form;
  const std::string Long(100000, 'n');  // far beyond both Qt's default limit and a UDP datagram
  // The name box must hold 100000 characters and give them back whole, not cut to a widget limit.
  Form.Edit1->SetAnsiText(Long);
  EXPECT_EQ(Form.Edit1->AnsiText(), Long);
  QtButton(*Form.Button1)->click();
  // Timer1Timer is called directly, so the beacon send with the oversized name runs once without
  // waiting a second for the timer.
  Form.Timer1Timer();  // the send fails; nothing is shown and nothing stops
  EXPECT_TRUE(Form.Server().Serving());
  // No message box means the failed send was not reported to the operator.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  QtButton(*Form.Button1)->click();
  // A short name set afterwards replaces the long one completely.
  Form.Edit1->SetAnsiText("short");
  EXPECT_EQ(Form.Edit1->AnsiText(), "short");
}
}  // namespace
