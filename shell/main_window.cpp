// The main window and Start/Stop.
#include "shell/main_window.h"

#include <cstdio>

#include "platform/gui/application.h"
#include "supervision/beacon.h"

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
}  // namespace

TForm1::TForm1()
    : ClientsTable(new TListView(this)),
      Panel1(new TPanel(this)),
      Button1(new TButton(Panel1)),
      Edit1(new TEdit(Panel1)),
      OwnedTimer(std::make_unique<TTimer>(this)),
      GameServer(
          TCoreSettings{.ProtectionLines = [this](TProtection Kind,
                                                  const std::string& Line) { SayDescriptorLimitOnce(Kind, Line); }},
          [this](uint32_t Run, const std::string& Message) {
            RunOnMainThread(this, [this, Run, Message] { ShowServeError(Run, Message); });
          }) {
  Timer1 = OwnedTimer.get();
  SetAnsiCaption(FormCaption);
  SetPlacement(786, 120, 578, 507);
  for (const TColumn& Column : ClientColumns) ClientsTable->AddColumn(Column.Caption, Column.Width);
  // The list fills the client area above the panel, which runs along the bottom edge.
  ArrangeAboveStrip(ClientsTable, Panel1, 41);
  Button1->SetBounds(8, 8, 75, 25);
  Button1->SetAnsiCaption(StartCaption);
  Button1->OnClick = [this] { Button1Click(); };
  Edit1->SetBounds(96, 8, 417, 21);
  Edit1->SetAnsiText(DefaultName);
  Timer1->OnTimer = [this] { Timer1Timer(); };
  SetTabOrder(ClientsTable, Panel1);
  SetTabOrder(Button1, Edit1);
}

TForm1::~TForm1() { ShutDown(); }

void TForm1::Button1Click() {
  if (Button1->AnsiCaption() == StartCaption)
    Start();
  else
    Stop();
}

void TForm1::Start() {
  GameServer.StartServing();
  Button1->SetAnsiCaption(StopCaption);
  Edit1->SetEnabled(false);
  // No watchdog thread to be had ends the Start here: the error box tells the operator, and the
  // beacon stays off. Stop still takes the rest down.
  GameServer.StartWatchDog([this](TListRows Rows) {
    RunOnMainThread(this, [this, Rows = std::move(Rows)]() mutable { ShowClientRows(std::move(Rows)); });
  });
  Timer1->SetEnabled(true);
}

void TForm1::Stop() {
  Timer1->SetEnabled(false);
  Button1->SetAnsiCaption(StartCaption);
  GameServer.StopServing();
  Edit1->SetEnabled(true);
}

void TForm1::Timer1Timer() { SendBeacon(Edit1->AnsiText()); }

void TForm1::ShowClientRows(TListRows Rows) {
  // A pass posted just before ShutDown may arrive after it; the closing window takes none.
  if (!Closing) ClientsTable->ReplaceRows(std::move(Rows));
}

void TForm1::SayDescriptorLimitOnce(TProtection Kind, const std::string& Line) {
  if (Kind != TProtection::DescriptorLimit || SaidDescriptorLimit.exchange(true)) return;
  std::fprintf(stderr, "brindlecart-server: %s\n", Line.c_str());
}

void TForm1::ShowServeError(uint32_t Run, const std::string& Message) {
  if (Closing) return;
  // A server that accepts no one must not go on announcing itself on the LAN, not even while the
  // box waits for the operator: its own message loop would go on running the beacon's ticks.
  const bool ThisRun = GameServer.Serving() && GameServer.ServingRun() == Run;
  if (ThisRun) Timer1->SetEnabled(false);
  MessageBoxA(this, Message.c_str(), ErrorCaption, MB_ICONERROR);
  if (!Closing && GameServer.Serving() && GameServer.ServingRun() == Run) Stop();
}

void TForm1::ShutDown() {
  Closing = true;
  GameServer.ShutDown();
}
