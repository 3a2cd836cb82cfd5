// The application object over QApplication; the alert sound goes to the window system's bell.
#include "platform/window/application.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QWidget>

#include <string>

#include "platform/beep.h"
#include "platform/window/controls.h"

namespace {
// QApplication keeps using the argc and argv it was given for its whole life, so they live in
// statics rather than on a caller's stack.
int FakeArgc = 1;
char FakeName[] = "brindlecart-server";
char* FakeArgv[] = {FakeName, nullptr};
// Until SetTitle is called, error boxes carry the same name that is passed as argv[0].
std::string Title = FakeName;  // the application's title; main thread

// A beep may come from any thread; the bell is rung on the main thread.
void RingBell(uint32_t) {
  // With no application object the beep is dropped; otherwise the bell is queued to the
  // application's thread, so the calling thread does not wait for it.
  if (QCoreApplication* App = QCoreApplication::instance())
    QMetaObject::invokeMethod(App, [] { QApplication::beep(); }, Qt::QueuedConnection);
}
}  // namespace

int MessageBoxA(QWidget* Owner, const char* Text, const char* Caption, uint32_t Type) {
  std::unique_ptr<QApplication> Own;
  // Called before Initialize, a QApplication is made just for this box and destroyed when the
  // function returns.
  if (!QApplication::instance()) Own = std::make_unique<QApplication>(FakeArgc, FakeArgv);
  QMessageBox Box(Type == MB_ICONERROR ? QMessageBox::Critical : QMessageBox::Information, FromAnsi(Caption),
                  FromAnsi(Text), QMessageBox::Ok, Owner);
  Box.exec();
  // The result is 1 however the box was closed, since its only button is OK.
  return 1;  // IDOK
}

void RunOnMainThread(QWidget* Context, std::function<void()> Call) {
  // Because the call is queued with Context as its context object, Qt drops it if Context is
  // destroyed before the event loop reaches it.
  QMetaObject::invokeMethod(
      Context, [Context, Call = std::move(Call)] { RunEventHandler(Context, Call); }, Qt::QueuedConnection);
}

void RunEventHandler(QWidget* Context, const std::function<void()>& Handler) {
  std::string Message;
  try {
    Handler();
    return;
  } catch (const std::exception& Error) {
    Message = Error.what();
  } catch (...) {
    Message = "An unknown error occurred";
  }
  // The box is owned by Context's top-level window; with no Context it has no owner.
  MessageBoxA(Context ? Context->window() : nullptr, Message.c_str(), Title.c_str(), MB_ICONERROR);
}

TApplication::TApplication() = default;

TApplication::~TApplication() {
  // The sink is cleared here so that no beep is routed to RingBell once this object is gone.
  SetBeepSink(nullptr);
}

void TApplication::Initialize() {
  Qt = std::make_unique<QApplication>(FakeArgc, FakeArgv);
  SetBeepSink(RingBell);
}

void TApplication::SetTitle(const char* NewTitle) { Title = NewTitle; }

void TApplication::SetMainForm(QWidget* Form) { MainForm = Form; }

void TApplication::Run() {
  // Without a main form, Run returns at once and no event loop runs.
  if (!MainForm) return;
  MainForm->show();
  QApplication::exec();
}
