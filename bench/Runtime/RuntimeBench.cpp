#include <benchmark/benchmark.h>

#include "Platform/Runtime/SerialQueue.h"

// The cost of handing work to another thread and waiting for it: the floor
// under every blocking call that goes through a serial queue.
static void BM_SerialQueueSyncRoundTrip(benchmark::State& state) {
    zel::rt::SerialQueue queue("com.example.bench");
    int n = 0;
    for (auto _ : state) queue.sync([&] { ++n; });
    benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_SerialQueueSyncRoundTrip);

static void BM_SerialQueueAsyncThroughput(benchmark::State& state) {
    zel::rt::SerialQueue queue("com.example.bench");
    int n = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) queue.async([&] { ++n; });
        queue.sync([] {});
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_SerialQueueAsyncThroughput);

BENCHMARK_MAIN();
