// The application object over QApplication; the alert sound goes to the window system's bell.
#include "platform/gui/application.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QSemaphore>
#include <QThreadPool>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/beep.h"
#include "platform/gui/controls.h"
#include "platform/gui/qt/native.h"
#include "platform/gui/qt/parts.h"

namespace {
int FakeArgc = 1;
char FakeName[] = "brindlecart-server";
char* FakeArgv[] = {FakeName, nullptr};
// The desktop entry's name, so that window managers (and Wayland compositors, by the app id) match
// the window to its entry and icon.
constexpr const char* DesktopFileName = "brindlecart-server";

const char* NoDisplayProgram = "";
QtMessageHandler QtOwnHandler = nullptr;

std::string NoDisplayReason() {
  const char* X = std::getenv("DISPLAY");
  const char* Wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!X || !*X) && (!Wayland || !*Wayland))
    return "no display to open a window on (DISPLAY is not set); it needs a desktop session";
  const std::string Which = X && *X ? std::string("DISPLAY=") + X : std::string("WAYLAND_DISPLAY=") + Wayland;
  return "cannot open a window: the display " + Which + " cannot be reached";
}

void NoDisplayHandler(QtMsgType Type, const QMessageLogContext& Context, const QString& Message) {
  if (Type == QtFatalMsg && Message.contains(QLatin1String("no Qt platform plugin could be initialized"))) {
    std::fprintf(stderr, "%s: %s\n", NoDisplayProgram, NoDisplayReason().c_str());
    std::_Exit(1);
  }
  // Qt's warnings on its way to that fatal message say the same thing in its own words.
  if (Message.contains(QLatin1String("could not connect to display")) ||
      Message.contains(QLatin1String("Could not load the Qt platform plugin")))
    return;
  QtOwnHandler(Type, Context, Message);
}

// A beep may come from any thread; the bell is rung on the main thread.
void RingBell(uint32_t) {
  if (QCoreApplication* App = QCoreApplication::instance())
    QMetaObject::invokeMethod(
        App, [] { QApplication::beep(); }, Qt::QueuedConnection);
}
}  // namespace

// The QApplication, made by TApplication::Initialize.
struct TNativeApplication {
  QApplication App{FakeArgc, FakeArgv};
};

void KeepPaintingWithoutNewThreads() {
  // Qt's raster painter and its image conversions split a large job into parts for the threads of
  // its global pool, then wait for every part. A part handed to a pool thread that could not be
  // started is never done, and the paint waits for ever: with no thread to be had, the window hung
  // in its next large paint and an error box never came. One pool thread, made now and never
  // retired, takes every part in turn, so no paint has to start a thread.
  QThreadPool* Pool = QThreadPool::globalInstance();
  Pool->setExpiryTimeout(-1);
  Pool->setMaxThreadCount(1);
  auto Started = std::make_shared<QSemaphore>();
  Pool->start([Started] { Started->release(); });
  // It starts at once; the bound is only for a thread that could not be made, which Qt has already
  // reported, and then painting is no worse off than without this.
  Started->tryAcquire(1, 10000);
}

void ExitIfNoDisplay(const char* Program) {
  NoDisplayProgram = Program;
  QtOwnHandler = qInstallMessageHandler(NoDisplayHandler);
}

int MessageBoxA(TControl* Owner, const char* Text, const char* Caption, uint32_t Type) {
  std::unique_ptr<QApplication> Own;
  if (!QApplication::instance()) {
    Own = std::make_unique<QApplication>(FakeArgc, FakeArgv);
    QGuiApplication::setDesktopFileName(DesktopFileName);
  }
  QMessageBox Box(Type == MB_ICONERROR ? QMessageBox::Critical : QMessageBox::Information, FromAnsi(Caption),
                  FromAnsi(Text), QMessageBox::Ok, Owner ? QtWidget(*Owner) : nullptr);
  Box.exec();
  return 1;  // IDOK
}

void RunOnMainThread(TControl* Context, std::function<void()> Call) {
  // Queued on the context's widget, Qt drops the call if the widget is gone before it runs.
  QMetaObject::invokeMethod(
      QtWidget(*Context), [Context, Call = std::move(Call)] { RunEventHandler(Context, Call); }, Qt::QueuedConnection);
}

TApplication::TApplication() = default;

TApplication::~TApplication() { SetBeepSink(nullptr); }

void TApplication::Initialize() {
  Part = std::make_unique<TNativeApplication>();
  QGuiApplication::setDesktopFileName(DesktopFileName);
  KeepPaintingWithoutNewThreads();
  SetBeepSink(RingBell);
}

void TApplication::SetMainForm(TForm* Form) { MainForm = Form; }

void TApplication::Run() {
  if (!MainForm) return;
  QtWidget(*MainForm)->show();
  QApplication::exec();
}
