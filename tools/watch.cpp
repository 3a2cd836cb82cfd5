// tankbots watch: one parked observer asks the server for the field 30 times a second, and a
// window draws every reply. The exchanges run on a thread of their own, so a slow server never
// stalls the window; each reply travels to the window's thread as a copy.
#include <QApplication>
#include <QMetaObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/gui/application.h"
#include "platform/thread.h"
#include "tools/command_line.h"
#include "tools/game_connection.h"
#include "tools/stop_signal.h"
#include "tools/sub_commands.h"
#include "tools/watch_window.h"

namespace {
using TClock = std::chrono::steady_clock;

constexpr const char* WatchHelp = R"(usage: tankbots watch HOST [--seconds S] [--screenshot FILE]

Opens a window that draws the field as the server at HOST (port 65432) reports it: every tank's
31 x 31 hit box from its corner (x, y) to (x + 30, y + 30), every bullet in flight, a tank flashing
when the server marks it hit ("E"), and the coordinates under the mouse, with the tank a bullet
there would hit. It joins as one client, a parked observer: no bullet, its tank at
(-32768, -32768), out of every other tank's way. It asks 30 times a second and redraws on every
reply.

  --seconds S        close the window after S seconds (default: when closed, or Ctrl-C)
  --screenshot FILE  with --seconds, save the window as a PNG image just before closing

It needs a display (a desktop session); without one it says so and exits with 1.
)";

constexpr int ConnectTimeoutMs = 3000;
constexpr int ReplyTimeoutMs = 3000;
// 1000000 / 30 in whole microseconds is 33333 µs, a shade over 30 requests a second.
constexpr auto FramePeriod = std::chrono::microseconds(1000000 / 30);
// The same state is sent on every exchange, and the window is given it so it can find and skip the
// observer's own record.
constexpr TTankState ParkedObserver{-32768, -32768, 0, 0, 'W', ' '};

struct TWatchOptions {
  std::string Host;
  double Seconds = 0;
  std::string Screenshot;
};

TWatchOptions ParseWatchOptions(TArguments& Args) {
  Args.Parse({{"--seconds", true}, {"--screenshot", true}}, {"HOST"});
  TWatchOptions O;
  // The smallest accepted value is 0.1, so 0 stays the "no timer" default.
  if (auto V = Args.Value("--seconds")) O.Seconds = ParseNumber(*V, "--seconds", 0.1, 1e6);
  if (auto V = Args.Value("--screenshot")) O.Screenshot = *V;
  O.Host = Args.Operands()[0];
  // The screenshot is taken by the closing timer, so without --seconds there would be no moment to
  // take it.
  if (!O.Screenshot.empty() && O.Seconds == 0) throw TUsageError("--screenshot needs --seconds");
  return O;
}

// Exchanges at 30 Hz until stopped, handing each reply to the window; a failure ends the program.
class TWatchFeed {
 public:
  TWatchFeed(TGameConnection& AConnection, TWatchWindow& AWindow) : Connection(AConnection), Window(AWindow) {
    // The thread starts only in the body, after every member it reads has been initialised.
    Thread = std::thread([this] { Run(); });
  }
  ~TWatchFeed() {
    // Stopping ends the loop at its next check, Interrupt ends an exchange that is waiting, and
    // the join makes sure the thread is done before Connection or Window can go away.
    Stopping.store(true);
    Connection.Interrupt();
    Thread.join();
  }

 private:
  void Run() {
    NameThisThread("watch feed");
    TServerReply Reply;
    std::string Error;
    // Late exchanges push the next one to now instead of queuing catch-up requests, as in play.
    for (auto Next = TClock::now(); !Stopping.load(); Next = std::max(Next + FramePeriod, TClock::now())) {
      std::this_thread::sleep_until(Next);
      if (!Connection.Exchange(ParkedObserver, Reply, ReplyTimeoutMs, Error)) return Fail(Error);
      // Reply is captured by value, so the window's thread gets its own copy while this thread
      // reuses Reply for the next exchange.
      QMetaObject::invokeMethod(
          &Window, [W = &Window, Reply] { W->ShowReply(Reply); }, Qt::QueuedConnection);
    }
  }
  void Fail(const std::string& Error) {
    // A failure caused by the destructor's Interrupt is the shutdown and is not reported.
    if (Connection.Interrupted()) return;
    QMetaObject::invokeMethod(
        &Window,
        [Error] {
          std::fprintf(stderr, "tankbots watch: %s\n", Error.c_str());
          // Runs on the window's thread; exec then returns 1, which becomes the exit code of
          // RunWatch.
          QApplication::exit(1);
        },
        Qt::QueuedConnection);
  }

  TGameConnection& Connection;
  TWatchWindow& Window;
  std::atomic<bool> Stopping{false};
  std::thread Thread;
};

// Closes after Seconds, saving the window to Screenshot first when asked to.
void CloseLater(TWatchWindow& Window, const TWatchOptions& O) {
  // The window is the timer's context, so the callback runs on its thread; 2.5 s becomes 2500 ms.
  QTimer::singleShot(static_cast<int>(O.Seconds * 1000), &Window, [&Window, Path = O.Screenshot] {
    // The image is grabbed while the window is still shown, before the event loop ends.
    if (!Path.empty() && !Window.grab().save(QString::fromStdString(Path), "PNG")) {
      std::fprintf(stderr, "tankbots watch: cannot save the screenshot to %s\n", Path.c_str());
      QApplication::exit(1);
      return;
    }
    QApplication::exit(0);
  });
}

int ShowWindow(const TWatchOptions& O, TGameConnection& Connection) {
  // QApplication keeps references to argc and argv, so they are static and outlive it.
  static int Argc = 1;
  static char Name[] = "tankbots";
  static char* Argv[] = {Name, nullptr};
  // The display check comes before QApplication is constructed.
  ExitIfNoDisplay("tankbots watch");
  QApplication App(Argc, Argv);
  TWatchWindow Window(QString::fromStdString(O.Host), ParkedObserver);
  Window.show();
  QTimer StopCheck;
  // The signal handler only writes the stop pipe, which Qt's event loop does not watch, so the
  // flag is polled every 100 ms.
  QObject::connect(&StopCheck, &QTimer::timeout, [] {
    if (StopRequested()) QApplication::exit(0);
  });
  StopCheck.start(100);
  if (O.Seconds > 0) CloseLater(Window, O);
  // The feed is constructed last so it is destroyed first when ShowWindow returns, joining its
  // thread while the window and application still exist.
  TWatchFeed Feed(Connection, Window);
  return App.exec();
}
}  // namespace

int RunWatch(TArguments& Args) {
  if (Args.WantsHelp()) {
    std::fputs(WatchHelp, stdout);
    return 0;
  }
  const TWatchOptions O = ParseWatchOptions(Args);
  std::string Error;
  const auto Server = ResolveHost(O.Host, Error);
  TGameConnection Connection;
  // The watcher connects from the system's own choice of source address, whether the server is
  // local or not.
  if (!Server || !Connection.Connect(*Server, std::nullopt, ConnectTimeoutMs, Error)) {
    std::fprintf(stderr, "tankbots watch: %s\n", Error.c_str());
    return 1;
  }
  return ShowWindow(O, Connection);
}
