// The main window and Start/Stop.
#include "shell/main_window.h"

#include <QVBoxLayout>

#include "platform/sockets.h"
#include "platform/window/application.h"
#include "server/listener.h"
#include "server/session.h"
#include "supervision/beacon.h"
#include "supervision/watchdog.h"

std::unique_ptr<WatchDogThread> WatchDog;

namespace {
constexpr const char* FormCaption = "Brindlecart server  v.1.2b";
constexpr const char* DefaultName = "Brindlecart test server";
constexpr const char* ErrorCaption = "Brindlecart server";

struct TColumn {
  const char* Caption;
  int Width;
};
constexpr TColumn ClientColumns[] = {{"ClientIP", 150}, {"tankX", 45},   {"tankY", 45},
                                     {"TankD", 45},     {"BulletX", 50}, {"BulletY", 50},
                                     {"BulletD", 50},   {"Latency", 50}, {"LastTimestamp", 90}};

TForm1* ErrorReportForm = nullptr;  // the window the listener's errors are shown over; main thread

// The listener could not set up (port taken, say): tell the operator, on the window's thread.
void ShowListenError(const std::string& Message) {
  TForm1* Form = ErrorReportForm;
  if (!Form) return;
  RunOnMainThread(Form, [Form, Message] { MessageBoxA(Form, Message.c_str(), ErrorCaption, MB_ICONERROR); });
}
}  // namespace

TForm1::TForm1()
    : ClientsTable(new TListView(this)),
      Panel1(new TPanel(this)),
      Button1(new TButton(Panel1)),
      Edit1(new TEdit(Panel1)),
      OwnedTimer(std::make_unique<TTimer>(this)) {
  Timer1 = OwnedTimer.get();
  SetCaption(FormCaption);
  SetPlacement(786, 120, 578, 507);
  for (const TColumn& Column : ClientColumns) ClientsTable->AddColumn(Column.Caption, Column.Width);
  // The list fills the client area above the panel, which runs along the bottom edge.
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSpacing(0);
  Layout->addWidget(ClientsTable, 1);
  Layout->addWidget(Panel1);
  Panel1->setFixedHeight(41);
  Button1->setGeometry(8, 8, 75, 25);
  Button1->SetCaption(StartCaption);
  Button1->OnClick = [this] { Button1Click(); };
  Edit1->setGeometry(96, 8, 417, 21);
  Edit1->SetText(DefaultName);
  Timer1->OnTimer = [this] { Timer1Timer(); };
  setTabOrder(ClientsTable, Panel1);
  setTabOrder(Button1, Edit1);
  ErrorReportForm = this;
  SetListenErrorSink(ShowListenError);
}

TForm1::~TForm1() {
  ShutDown();
  SetListenErrorSink(nullptr);
  ErrorReportForm = nullptr;
}

void TForm1::Button1Click() {
  if (Button1->Caption() == StartCaption)
    Start();
  else
    Stop();
}

void TForm1::Start() {
  WSAStartup();
  ServerRunning.store(SlotInUse);
  ServerThread = CreateThread(ListenProc, "bc-listener");
  Button1->SetCaption(StopCaption);
  Edit1->setEnabled(false);
  // One watchdog for the life of the window: a second one would interleave its refreshes of the
  // list with the first one's. Stop leaves it running, so a later Start keeps it.
  if (!WatchDog)
    WatchDog = StartOwnedThread<WatchDogThread>([this](TListRows Rows) {
      RunOnMainThread(this, [this, Rows = std::move(Rows)]() mutable { ShowClientRows(std::move(Rows)); });
    });
  Timer1->SetEnabled(true);
}

void TForm1::ShowClientRows(TListRows Rows) {
  // A pass posted just before ShutDown may arrive after it; the closing window takes none.
  if (!Closing) ClientsTable->ReplaceRows(std::move(Rows));
}

void TForm1::Stop() {
  Timer1->SetEnabled(false);
  ServerRunning.store(0);
  Button1->SetCaption(StartCaption);
  CloseServerSocket();
  Edit1->setEnabled(true);
  WSACleanup();
  // Every session has been cut off; none may outlive this Stop into the next Start.
  WaitForSessions();
}

void TForm1::Timer1Timer() { SendBeacon(Edit1->Text()); }

void TForm1::ShutDown() {
  Closing = true;
  if (Button1->Caption() == StopCaption) Stop();
  if (WatchDog) {
    WatchDog->Terminate();
    WatchDog->WaitFor();
    WatchDog.reset();
  }
}
