// The hit pass against the literal pass, on the same tables in the same run, so that what counts is
// the ratio; and the exchange's pass after one store on the same tables. The pass runs in every
// exchange under the table's lock, so its cost bounds the server.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "server/hit_resolution.h"
#include "support/literal_hit_pass.h"

namespace {
using TPass = void (*)(TClientTable&);

enum class TBullets { None, AllMiss, AllHit };

// Tanks on a grid 40 apart, so that the 9 units between two rows of boxes hold no tank. A missing
// bullet lies in such a gap, level with a column of boxes, in the middle of the field.
TClientTable BuildTable(int ActiveSlots, TBullets Bullets) {
  TClientTable Table{};
  const int Step = MaxClients / ActiveSlots;  // spread the active slots over the table
  for (int K = 0; K < ActiveSlots; ++K) {
    TClientRec& Slot = Table[static_cast<std::size_t>(K * Step)];
    Slot.Active = SlotInUse;
    Slot.TankX = -300 + 40 * (K % 15);
    Slot.TankY = -300 + 40 * (K / 15);
    Slot.TankD = 'T';
    Slot.BulletD = Bullets == TBullets::None ? ' ' : 'B';
  }
  for (int K = 0; K < ActiveSlots; ++K) {
    TClientRec& Slot = Table[static_cast<std::size_t>(K * Step)];
    // A hitting bullet lands in the box of a tank far from its own in slot order.
    const TClientRec& Aim = Table[static_cast<std::size_t>((K * 97 % ActiveSlots) * Step)];
    Slot.BulletX = Aim.TankX + 15;
    Slot.BulletY = Aim.TankY + (Bullets == TBullets::AllHit ? 15 : 35);
  }
  return Table;
}

void RunPass(benchmark::State& State, TPass Pass, int ActiveSlots, TBullets Bullets) {
  TClientTable Table = BuildTable(ActiveSlots, Bullets);
  const TClientTable Armed = Table;
  for (auto _ : State) {
    // A hit uses its bullet up; put every bullet back so that each pass finds the same hits.
    if (Bullets == TBullets::AllHit)
      for (std::size_t I = 0; I < Table.size(); ++I) Table[I].BulletD = Armed[I].BulletD;
    benchmark::DoNotOptimize(Table.data());
    Pass(Table);
    benchmark::ClobberMemory();
  }
}

// The exchange's pass: one slot stored anew (as it was built, its bullet armed again) before each
// pass, the slots in turn, on a table that the passes before have settled.
void RunAfterStore(benchmark::State& State, int ActiveSlots, TBullets Bullets) {
  TClientTable Table = BuildTable(ActiveSlots, Bullets);
  const TClientTable Armed = Table;
  THitPassTrail Trail;
  TClientMirror Mirror;
  MirrorTable(Table, Mirror);
  ResolveHitsAfterStore(Table, Mirror, Trail, -1);
  const int Step = MaxClients / ActiveSlots;
  int Next = 0;
  for (auto _ : State) {
    const auto Stored = static_cast<std::size_t>(Next * Step);
    Table[Stored] = Armed[Stored];
    MirrorSlot(Table, Mirror, static_cast<int>(Stored));  // as the store writes it
    benchmark::DoNotOptimize(Table.data());
    ResolveHitsAfterStore(Table, Mirror, Trail, static_cast<int>(Stored));
    benchmark::ClobberMemory();
    if (++Next == ActiveSlots) Next = 0;
  }
}

struct TCase {
  const char* Name;
  int ActiveSlots;
  TBullets Bullets;
};

const TCase Cases[] = {
    {"201_no_bullet", 201, TBullets::None}, {"201_all_miss", 201, TBullets::AllMiss},
    {"201_all_hit", 201, TBullets::AllHit}, {"16_all_miss", 16, TBullets::AllMiss},
    {"1_all_miss", 1, TBullets::AllMiss},
};

// Prints the runs as usual, then how many times faster the real pass is than the literal one, and
// the exchange's pass after one store.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& Runs) override {
    ConsoleReporter::ReportRuns(Runs);
    // Processor time, as the machine may be shared; the median when the runs are repeated.
    for (const Run& R : Runs) {
      if (R.run_type == Run::RT_Iteration && R.repetitions <= 1)
        Nanoseconds[R.run_name.str()] = R.GetAdjustedCPUTime();
      else if (R.run_type == Run::RT_Aggregate && R.aggregate_name == "median")
        Nanoseconds[R.run_name.str()] = R.GetAdjustedCPUTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-16s %12s %12s %8s %16s\n", "case", "pass ns", "literal ns", "faster", "after store ns");
    for (const TCase& C : Cases) {
      const std::string Name = std::string("HitPass/") + C.Name;
      const auto Real = Nanoseconds.find(Name + "/real");
      const auto Literal = Nanoseconds.find(Name + "/literal");
      const auto AfterStore = Nanoseconds.find(Name + "/after_store");
      if (Real == Nanoseconds.end() || Literal == Nanoseconds.end()) continue;
      std::printf("%-16s %12.0f %12.0f %7.1fx %16.0f\n", C.Name, Real->second, Literal->second,
                  Literal->second / Real->second, AfterStore == Nanoseconds.end() ? 0.0 : AfterStore->second);
    }
  }

 private:
  std::map<std::string, double> Nanoseconds;
};
}  // namespace

int main(int argc, char** argv) {
  const TPass Real = [](TClientTable& Table) { ResolveHits(Table); };
  for (const TCase& C : Cases) {
    const std::string Name = std::string("HitPass/") + C.Name;
    benchmark::RegisterBenchmark((Name + "/real").c_str(), RunPass, Real, C.ActiveSlots, C.Bullets);
    benchmark::RegisterBenchmark((Name + "/literal").c_str(), RunPass, &LiteralResolveHits, C.ActiveSlots, C.Bullets);
    benchmark::RegisterBenchmark((Name + "/after_store").c_str(), RunAfterStore, C.ActiveSlots, C.Bullets);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TRatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  return 0;
}
