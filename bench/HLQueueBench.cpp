#include "recorder/HLQueue.h"

#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

namespace {

constexpr int kEntriesPerProducer = 10000;

int gPayload;

void releaseNothing(HLQueueNode *, HLQueueNode **, int) {}

// Producers put into one queue set up as the recorder's pipelines use it; the benchmark
// thread is the single consumer. Threads are started and joined within each iteration so no
// iteration's work leaks into the next.
void BM_HLQueuePutGet(benchmark::State &state) {
    const int producers = static_cast<int>(state.range(0));
    const int total = producers * kEntriesPerProducer;

    HLQueue *q = HLQueueCreate();
    if (q == nullptr) {
        state.SkipWithError("HLQueueCreate failed");
        return;
    }
    HLQueueInit(q, 0, 0, 0, 1, releaseNothing);
    HLQueueStart(q);

    bool failed = false;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        threads.reserve(producers);
        for (int p = 0; p < producers; ++p) {
            threads.emplace_back([q] {
                for (int i = 0; i < kEntriesPerProducer; ++i) {
                    HLQueuePut(q, &gPayload, sizeof(gPayload), 1);
                }
            });
        }
        for (int i = 0; i < total; ++i) {
            void *data = nullptr;
            if (HLQueueGet(q, &data, nullptr, nullptr, 1) != 0) {
                failed = true;
                // Let the producers run out rather than leave them blocked.
                HLQueueAbort(q);
                break;
            }
            benchmark::DoNotOptimize(data);
        }
        for (auto &t : threads) {
            t.join();
        }
        if (failed) {
            break;
        }
    }

    HLQueueDestroy(&q);
    if (failed) {
        state.SkipWithError("HLQueueGet failed");
        return;
    }
    state.SetItemsProcessed(state.iterations() * total);
}

BENCHMARK(BM_HLQueuePutGet)
    ->ArgName("producers")
    ->Arg(1)
    ->Arg(4)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
