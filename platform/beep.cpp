// The alert sound's sink, swapped atomically so that a beep from any thread is safe.
#include "platform/beep.h"

#include <atomic>

namespace {
std::atomic<TBeepSink> Sink{nullptr};  // written by program start and tests, read by any thread
}

void MessageBeep(uint32_t SoundType) {
  if (const TBeepSink S = Sink.load()) S(SoundType);
}

void SetBeepSink(TBeepSink NewSink) { Sink.store(NewSink); }
