// The main thread's share of one client-list refresh: a shown window's list takes a full table's
// rows (201, as a watchdog pass hands them over) and is painted again, on Qt's offscreen platform.
// The rows are built outside the timed part: the watchdog's thread builds them, not the window's.
#include <benchmark/benchmark.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QTreeView>
#include <string>

#include "platform/gui/qt/native.h"
#include "shell/main_window.h"
#include "supervision/watchdog.h"

namespace {
// A full table's rows as one pass lists them; Variant changes every value so that each refresh
// paints new texts. EightBit gives the tanks' and bullets' codes characters beyond ASCII.
TListRows FullTableRows(int Variant, bool EightBit) {
  TListRows Rows;
  for (int I = 0; I < MaxClients; ++I) {
    TClientRec Slot{};
    Slot.ClientIP.Assign("192.168." + std::to_string(I / 100) + "." + std::to_string(I + Variant % 50));
    Slot.TankX = -32768 + 311 * I + Variant;
    Slot.TankY = 32767 - 157 * I - Variant;
    Slot.BulletX = -1000 * (I % 7) + Variant;
    Slot.BulletY = 17 * I;
    Slot.Latency = (I * 5 + Variant) % 1001;
    Slot.LastTimestamp = 2147480000u + static_cast<uint32_t>(I * 13 + Variant);
    Slot.TankD = EightBit ? static_cast<char>(0xC0 + I % 32) : static_cast<char>('A' + I % 26);
    Slot.BulletD = I % 3 == 0 ? ' ' : EightBit ? static_cast<char>(0xE0 + I % 32) : '*';
    Slot.Active = SlotInUse;
    Rows.push_back(ClientRow(Slot));
  }
  return Rows;
}

// The window as the operator sees it, shown and laid out, with a full list painted once.
struct TShownForm {
  TShownForm() {
    QtWidget(Form)->show();
    QApplication::processEvents();
  }
  TForm1 Form;
};

// One refresh as the queued hand-over leads to it: the swap of the rows, then the events that the
// swap posts (the list's layout and its repaint). With PaintAtOnce the list's visible part is
// painted at once, so the paint is surely inside the measured time whatever the event loop defers.
void Refresh(benchmark::State& State, bool PaintAtOnce) {
  TShownForm Shown;
  const bool EightBit = State.range(0) != 0;
  const TListRows Variants[2] = {FullTableRows(0, EightBit), FullTableRows(1, EightBit)};
  int Pass = 0;
  for (auto _ : State) {
    State.PauseTiming();
    TListRows Rows = Variants[Pass++ % 2];
    State.ResumeTiming();
    Shown.Form.ClientsTable->ReplaceRows(std::move(Rows));
    if (PaintAtOnce) QtListView(*Shown.Form.ClientsTable)->viewport()->repaint();
    QApplication::processEvents();
  }
  if (Shown.Form.ClientsTable->RowCount() != MaxClients) State.SkipWithError("the list did not take the rows");
}

void BM_RefreshThroughEventLoop(benchmark::State& State) { Refresh(State, false); }
BENCHMARK(BM_RefreshThroughEventLoop)->ArgName("eight_bit_codes")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_RefreshWithImmediatePaint(benchmark::State& State) { Refresh(State, true); }
BENCHMARK(BM_RefreshWithImmediatePaint)->ArgName("eight_bit_codes")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication App(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
