/*
 * Exercises the HLQueue C API under GoogleTest: blocking and non-blocking fetch and put, abort,
 * the reasons passed to the release callback, serial numbering, byte and count limits, and a
 * multi-producer stress run. Most tests build a queue through TestQueue, which resets the shared
 * gRecorder and then inits and starts the queue with recordRelease as its callback. The callback
 * has no context argument, so every release lands in that global, and tests drain it with
 * takeReleases to compare against an ordered expected list. Blocking calls run on std::async
 * threads; stillBlocked and finish probe them with timeouts, and finish aborts the queue on
 * timeout. The stress test uses its own callback, countRelease, over the global gItems array.
 */
#include "recorder/HLQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Distinct addresses that can never equal the marker values 1 and 2.
char gPayloads[16];

// Valid indices are 0 to 15; fetch uses payload(15) as a junk starting value, so tests queue lower
// indices only.
void *payload(int i) {
    return &gPayloads[i];
}

// One callback invocation; the defaulted == lets vectors of these be compared with EXPECT_EQ,
// element by element in call order.
struct Release {
    void *data;
    int reason;
    bool operator==(const Release &) const = default;
};

// GoogleTest's print hook for failure messages: a pointer inside gPayloads prints as its index, so
// &gPayloads[3] shows as "payload 3", and any other pointer prints as a raw address.
void PrintTo(const Release &r, std::ostream *os) {
    auto *p = static_cast<char *>(r.data);
    if (p >= gPayloads && p < gPayloads + sizeof(gPayloads)) {
        *os << "{payload " << (p - gPayloads) << ", reason " << r.reason << "}";
    } else {
        *os << "{" << r.data << ", reason " << r.reason << "}";
    }
}

// The callback has no context argument, so it reports here.
struct ReleaseRecorder {
    // Locked by recordRelease, takeReleases and the TestQueue constructor, because blocked calls
    // run on other threads.
    std::mutex mutex;
    std::vector<Release> releases;
    // When set, recordRelease keeps each node and nulls the slot, and the test then owns and frees
    // those nodes.
    bool takeOver = false;
    std::vector<HLQueueNode *> taken;
} gRecorder;

// Logs the entry's data and reason; with takeOver it also stores the node and writes nullptr
// through slot, which the takeover test expects the queue to read as the callback keeping the
// record.
void recordRelease(HLQueueNode *node, HLQueueNode **slot, int reason) {
    std::lock_guard<std::mutex> lock(gRecorder.mutex);
    gRecorder.releases.push_back({node->data, reason});
    if (gRecorder.takeOver) {
        gRecorder.taken.push_back(node);
        *slot = nullptr;
    }
}

// Swapping empties the recorder, so each call returns only the releases made since the previous
// call.
std::vector<Release> takeReleases() {
    std::lock_guard<std::mutex> lock(gRecorder.mutex);
    std::vector<Release> out;
    out.swap(gRecorder.releases);
    return out;
}

// An initialised, started queue that reports to gRecorder; destroyed at scope end unless the
// test destroys it first.
class TestQueue {
public:
    // The reset comes first so releases left by an earlier test or loop iteration cannot leak into
    // this one; if HLQueueCreate returns null, init and start are skipped and the tests' non-null
    // assertions catch it.
    TestQueue(uint32_t maxBytes, uint32_t maxCount, int keepLast, int releaseConsumed) {
        {
            std::lock_guard<std::mutex> lock(gRecorder.mutex);
            gRecorder.releases.clear();
            gRecorder.takeOver = false;
            gRecorder.taken.clear();
        }
        q_ = HLQueueCreate();
        if (q_ != nullptr) {
            HLQueueInit(q_, maxBytes, maxCount, keepLast, releaseConsumed, recordRelease);
            HLQueueStart(q_);
        }
    }
    // HLQueueDestroy is expected to null q_, so after destroy() this second call sees a null
    // handle, which DestroyOfNothingDoesNothing shows is a no-op.
    ~TestQueue() { HLQueueDestroy(&q_); }
    TestQueue(const TestQueue &) = delete;
    TestQueue &operator=(const TestQueue &) = delete;

    HLQueue *get() const { return q_; }
    // Lets a test inspect the releases made during destruction while the wrapper is still in
    // scope.
    void destroy() {
        HLQueueDestroy(&q_);
        EXPECT_EQ(q_, nullptr);
    }

private:
    HLQueue *q_ = nullptr;
};

// Waits for a call running on another thread; on timeout aborts the queue so that a fault
// fails the test instead of hanging it.
template <class T>
T finish(std::future<T> &call, HLQueue *q) {
    // After abort the blocked call is expected to return -1, so get() below still returns instead
    // of waiting forever.
    if (call.wait_for(5s) != std::future_status::ready) {
        ADD_FAILURE() << "blocked call did not return";
        HLQueueAbort(q);
    }
    return call.get();
}

// Gives a thread time to reach its wait, then checks that it is still there.
template <class T>
bool stillBlocked(const std::future<T> &call) {
    // A 50 ms heuristic: true only means the call has not finished yet, not that it proves the
    // thread reached the wait.
    return call.wait_for(50ms) == std::future_status::timeout;
}

struct Fetched {
    int rc;
    void *data;
    uint32_t size;
    uint32_t serial;
};

// Outputs start as junk so that a result proves they were written.
Fetched fetch(HLQueue *q, bool block, bool remove) {
    // 99, payload(15) and 12345 differ from anything the queue returns in these tests, so each
    // checked field shows it was overwritten.
    Fetched f{99, payload(15), 12345, 12345};
    f.rc = HLQueueFetch(q, &f.data, &f.size, &f.serial, block, remove);
    return f;
}

// A removing fetch, non-blocking unless asked.
Fetched get(HLQueue *q, bool block = false) {
    return fetch(q, block, true);
}

// ---------------------------------------------------------------------------------------------
// Blocking and abort

TEST(HLQueue, BlockingGetWaitsForPut) {
    // Zero byte and count limits, no keep-last, release consumed; the expected serial 8 comes from
    // 7 at creation plus the advance done by TestQueue's HLQueueStart, as the serial test shows.
    TestQueue tq(0, 0, false, true);
    HLQueue *q = tq.get();
    ASSERT_NE(q, nullptr);

    auto consumer = std::async(std::launch::async, [q] { return get(q, true); });
    EXPECT_TRUE(stillBlocked(consumer));

    ASSERT_EQ(HLQueuePut(q, payload(0), 42, 0), 0);
    Fetched f = finish(consumer, q);
    EXPECT_EQ(f.rc, 0);
    EXPECT_EQ(f.data, payload(0));
    EXPECT_EQ(f.size, 42u);
    EXPECT_EQ(f.serial, 8u);
}

// A return of 1 means the queue was empty; peek and get must both clear every output.
TEST(HLQueue, NonBlockingFetchOnEmptyQueueReturnsOneWithOutputsCleared) {
    TestQueue tq(0, 0, false, true);
    for (bool remove : {true, false}) {
        SCOPED_TRACE(remove ? "get" : "peek");
        Fetched f = fetch(tq.get(), false, remove);
        EXPECT_EQ(f.rc, 1);
        EXPECT_EQ(f.data, nullptr);
        EXPECT_EQ(f.size, 0u);
        EXPECT_EQ(f.serial, 0u);
    }
    // Every output is optional.
    ASSERT_EQ(HLQueuePut(tq.get(), payload(0), 1, 0), 0);
    // The first call takes the only entry with all outputs null; the second finds the queue empty.
    EXPECT_EQ(HLQueueGet(tq.get(), nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(HLQueueGet(tq.get(), nullptr, nullptr, nullptr, 0), 1);
}

// Three consumers wait at once, and one abort must wake all of them with -1 and cleared outputs.
TEST(HLQueue, AbortWakesEveryBlockedConsumerWithOutputsCleared) {
    TestQueue tq(0, 0, false, true);
    HLQueue *q = tq.get();
    ASSERT_NE(q, nullptr);

    std::vector<std::future<Fetched>> consumers;
    for (int i = 0; i < 3; ++i) {
        consumers.push_back(std::async(std::launch::async, [q] { return get(q, true); }));
    }
    for (auto &c : consumers) {
        EXPECT_TRUE(stillBlocked(c));
    }

    HLQueueAbort(q);
    for (auto &c : consumers) {
        Fetched f = finish(c, q);
        EXPECT_EQ(f.rc, -1);
        EXPECT_EQ(f.data, nullptr);
        EXPECT_EQ(f.size, 0u);
        EXPECT_EQ(f.serial, 0u);
    }

    // After abort, a non-blocking put, a blocking put and PutEnd are all refused with -1.
    EXPECT_EQ(HLQueuePut(q, payload(0), 1, 0), -1);
    EXPECT_EQ(HLQueuePut(q, payload(0), 1, 1), -1);
    EXPECT_EQ(HLQueuePutEnd(q), -1);
    // A refused payload stays with the caller.
    tq.destroy();
    EXPECT_TRUE(takeReleases().empty());
}

TEST(HLQueue, AbortWakesProducerBlockedOnFullQueue) {
    // maxCount 1 makes the queue full after one put, so the blocking put below waits.
    TestQueue tq(0, 1, false, true);
    HLQueue *q = tq.get();
    ASSERT_EQ(HLQueuePut(q, payload(0), 1, 0), 0);

    auto producer = std::async(std::launch::async, [q] { return HLQueuePut(q, payload(1), 1, 1); });
    EXPECT_TRUE(stillBlocked(producer));

    HLQueueAbort(q);
    EXPECT_EQ(finish(producer, q), -1);

    tq.destroy();
    // Only the entry that got in is the queue's to release.
    EXPECT_EQ(takeReleases(), (std::vector<Release>{{payload(0), HLQueueReleaseFlushed}}));
}

// Even with an entry queued, every fetch mode returns -1 after abort and nothing is released yet.
TEST(HLQueue, QueuedEntryIsNotHandedOutAfterAbort) {
    TestQueue tq(0, 0, false, true);
    HLQueue *q = tq.get();
    ASSERT_EQ(HLQueuePut(q, payload(0), 5, 0), 0);
    HLQueueAbort(q);

    for (bool block : {false, true}) {
        for (bool remove : {false, true}) {
            SCOPED_TRACE(testing::Message() << "block " << block << " remove " << remove);
            Fetched f = fetch(q, block, remove);
            EXPECT_EQ(f.rc, -1);
            EXPECT_EQ(f.data, nullptr);
            EXPECT_EQ(f.size, 0u);
            EXPECT_EQ(f.serial, 0u);
        }
    }
    EXPECT_TRUE(takeReleases().empty());
}

// Keep-last here holds the entry fetched before the current one. Start must release the queued
// payloads 2 and 3 as flushed and the kept payload 0 as discarded, then the four one-byte puts
// fill both limits of 4, so a leftover count or byte total would refuse one of them. The serial
// goes from 8 to 9 because Start advances it again.
TEST(HLQueue, StartEmptiesAnAbortedQueueForReuse) {
    // Limits that the reused queue fills exactly, so stale count or bytes would show.
    TestQueue tq(4, 4, true, true);
    HLQueue *q = tq.get();
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(HLQueuePut(q, payload(i), 1, 0), 0);
    }
    ASSERT_EQ(get(q).data, payload(0));
    ASSERT_EQ(get(q).data, payload(1));  // payload 0 is now the kept entry
    HLQueueAbort(q);

    EXPECT_EQ(HLQueueStart(q), 0);
    EXPECT_EQ(takeReleases(), (std::vector<Release>{{payload(2), HLQueueReleaseFlushed},
                                                    {payload(3), HLQueueReleaseFlushed},
                                                    {payload(0), HLQueueReleaseDiscarded}}));

    for (int i = 4; i < 8; ++i) {
        ASSERT_EQ(HLQueuePut(q, payload(i), 1, 0), 0);
    }
    for (int i = 4; i < 8; ++i) {
        Fetched f = get(q);
        EXPECT_EQ(f.rc, 0);
        EXPECT_EQ(f.data, payload(i));
        EXPECT_EQ(f.serial, 9u);
    }
    EXPECT_EQ(get(q).rc, 1);
}

// ---------------------------------------------------------------------------------------------
// Release callback

struct ReleaseCase {
    const char *name;
    int keepLast;
    int releaseConsumed;
    // afterGet[i] holds the releases expected right after get number i + 1.
    std::vector<std::vector<Release>> afterGet;  // what each of the four gets releases
    std::vector<Release> atDestroy;
};

// With release consumed, each get releases the previously fetched entry as consumed, and destroy
// flushes queued 4 and 5 before releasing the last fetched 3. With keep-last, the previous entry
// is held for one more fetch and then released as discarded, so the third get discards payload 0
// and destroy discards the kept 2. When the consumer owns fetched entries, the current entry is
// never released, though keep-last's kept entry still is; the -1, 2 case shows any non-zero flag
// counts as on.
TEST(HLQueue, ReleaseReasonsFollowKeepLastAndReleaseConsumed) {
    auto r = [](int i, int reason) { return Release{payload(i), reason}; };
    const int consumed = HLQueueReleaseConsumed, flushed = HLQueueReleaseFlushed,
              discarded = HLQueueReleaseDiscarded;

    // Six entries are put, four fetched, two left queued at destroy.
    const ReleaseCase cases[] = {
        {"plain, release consumed",
         false,
         true,
         {{}, {r(0, consumed)}, {r(1, consumed)}, {r(2, consumed)}},
         {r(4, flushed), r(5, flushed), r(3, consumed)}},
        {"plain, consumer owns fetched",
         false,
         false,
         {{}, {}, {}, {}},
         {r(4, flushed), r(5, flushed)}},
        {"keep last, release consumed",
         true,
         true,
         {{}, {}, {r(0, discarded)}, {r(1, discarded)}},
         {r(4, flushed), r(5, flushed), r(2, discarded), r(3, consumed)}},
        {"any non-zero flag is on",
         -1,
         2,
         {{}, {}, {r(0, discarded)}, {r(1, discarded)}},
         {r(4, flushed), r(5, flushed), r(2, discarded), r(3, consumed)}},
        {"keep last, consumer owns fetched",
         true,
         false,
         {{}, {}, {r(0, discarded)}, {r(1, discarded)}},
         {r(4, flushed), r(5, flushed), r(2, discarded)}},
    };

    for (const ReleaseCase &c : cases) {
        SCOPED_TRACE(c.name);
        TestQueue tq(0, 0, c.keepLast, c.releaseConsumed);
        HLQueue *q = tq.get();
        ASSERT_NE(q, nullptr);
        for (int i = 0; i < 6; ++i) {
            // Size 10 is far from any limit, since both limits are zero here.
            ASSERT_EQ(HLQueuePut(q, payload(i), 10, 0), 0);
        }
        EXPECT_TRUE(takeReleases().empty()) << "put released something";
        for (size_t i = 0; i < c.afterGet.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "get " << i + 1);
            Fetched f = get(q);
            ASSERT_EQ(f.rc, 0);
            EXPECT_EQ(f.data, payload(static_cast<int>(i)));
            EXPECT_EQ(takeReleases(), c.afterGet[i]);
        }
        tq.destroy();
        EXPECT_EQ(takeReleases(), c.atDestroy);
    }
}

// Payload 0 is the current entry after the first get; peeking payload 1 twice must not retire it.
TEST(HLQueue, PeekLeavesEntryQueuedAndReleasesNothing) {
    TestQueue tq(0, 0, false, true);
    HLQueue *q = tq.get();
    ASSERT_EQ(HLQueuePut(q, payload(0), 3, 0), 0);
    ASSERT_EQ(HLQueuePut(q, payload(1), 4, 0), 0);
    ASSERT_EQ(get(q).data, payload(0));

    for (int i = 0; i < 2; ++i) {
        Fetched f = fetch(q, false, false);
        EXPECT_EQ(f.rc, 0);
        EXPECT_EQ(f.data, payload(1));
        EXPECT_EQ(f.size, 4u);
    }
    // A peek is not a removing fetch, so the current entry survives it.
    EXPECT_TRUE(takeReleases().empty());

    EXPECT_EQ(get(q).data, payload(1));
    EXPECT_EQ(takeReleases(), (std::vector<Release>{{payload(0), HLQueueReleaseConsumed}}));
    EXPECT_EQ(get(q).rc, 1);
}

// Queued in order: flush marker, end marker, payload 0, end marker, flush marker. Three gets take
// the first three, leaving a marker pair queued at destroy, yet only payload 0, the current entry,
// may reach the callback.
TEST(HLQueue, MarkersAreHandedOutButNeverReleased) {
    for (bool keepLast : {false, true}) {
        SCOPED_TRACE(keepLast ? "keep last" : "plain");
        TestQueue tq(0, 0, keepLast, true);
        HLQueue *q = tq.get();
        ASSERT_EQ(HLQueuePut(q, HLQueueFlushData, 0, 0), 0);
        ASSERT_EQ(HLQueuePutEnd(q), 0);
        ASSERT_EQ(HLQueuePut(q, payload(0), 7, 0), 0);
        ASSERT_EQ(HLQueuePutEnd(q), 0);  // still queued at destroy
        ASSERT_EQ(HLQueuePut(q, HLQueueFlushData, 0, 0), 0);

        Fetched f = get(q);
        EXPECT_EQ(f.rc, 0);
        EXPECT_EQ(f.data, HLQueueFlushData);
        f = get(q);
        EXPECT_EQ(f.rc, 0);
        EXPECT_EQ(f.data, HLQueueEndData);
        // A marker put through HLQueuePutEnd comes back with size 0.
        EXPECT_EQ(f.size, 0u);
        EXPECT_EQ(get(q).data, payload(0));
        // Both markers have now been retired, one of them as the kept entry with keep-last.
        EXPECT_TRUE(takeReleases().empty());

        tq.destroy();
        EXPECT_EQ(takeReleases(), (std::vector<Release>{{payload(0), HLQueueReleaseConsumed}}));
    }
}

// With keep-last, putting a flush marker releases the kept payload 0 as discarded during the put
// itself, without waiting for a fetch.
TEST(HLQueue, FlushMarkerReleasesKeptEntryAtOnce) {
    TestQueue tq(0, 0, true, true);
    HLQueue *q = tq.get();
    ASSERT_EQ(HLQueuePut(q, payload(0), 1, 0), 0);
    ASSERT_EQ(HLQueuePut(q, payload(1), 1, 0), 0);
    ASSERT_EQ(get(q).data, payload(0));
    ASSERT_EQ(get(q).data, payload(1));
    ASSERT_TRUE(takeReleases().empty());

    ASSERT_EQ(HLQueuePut(q, HLQueueFlushData, 0, 0), 0);
    EXPECT_EQ(takeReleases(), (std::vector<Release>{{payload(0), HLQueueReleaseDiscarded}}));

    // The current entry is untouched and becomes the kept one at the next fetch.
    EXPECT_EQ(get(q).data, HLQueueFlushData);
    EXPECT_TRUE(takeReleases().empty());
    ASSERT_EQ(HLQueuePut(q, payload(2), 1, 0), 0);
    EXPECT_EQ(get(q).data, payload(2));
    EXPECT_EQ(takeReleases(), (std::vector<Release>{{payload(1), HLQueueReleaseDiscarded}}));
}

// Uses a bare queue with no callback, so no release can be recorded. The serial is 7 before any
// Start; each Start and each flush marker advances it by one, while the end marker does not,
// giving 7, 8, 8, 9, 9, 9, then 10 after the second Start.
TEST(HLQueue, SerialStartsAtSevenAndAdvancesAtStartAndFlushMarker) {
    HLQueue *q = HLQueueCreate();
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(HLQueueInit(q, 0, 0, 0, 0, nullptr), 0);

    auto serialOfNextPut = [q](void *data) {
        EXPECT_EQ(HLQueuePut(q, data, 0, 0), 0);
        Fetched f = get(q);
        EXPECT_EQ(f.data, data);
        return f.serial;
    };
    EXPECT_EQ(serialOfNextPut(payload(0)), 7u);
    ASSERT_EQ(HLQueueStart(q), 0);
    EXPECT_EQ(serialOfNextPut(payload(0)), 8u);
    EXPECT_EQ(serialOfNextPut(payload(0)), 8u);
    EXPECT_EQ(serialOfNextPut(HLQueueFlushData), 9u);  // the marker carries the new serial
    EXPECT_EQ(serialOfNextPut(payload(0)), 9u);
    EXPECT_EQ(serialOfNextPut(HLQueueEndData), 9u);
    ASSERT_EQ(HLQueueStart(q), 0);
    EXPECT_EQ(serialOfNextPut(payload(0)), 10u);

    // Entries keep the serial of their put even when the serial moves on while queued.
    ASSERT_EQ(HLQueuePut(q, payload(0), 0, 0), 0);
    ASSERT_EQ(HLQueuePut(q, HLQueueFlushData, 0, 0), 0);
    EXPECT_EQ(get(q).serial, 10u);
    EXPECT_EQ(get(q).serial, 11u);

    HLQueueDestroy(&q);
    EXPECT_EQ(q, nullptr);
}

// Releases come in the order the queue issues them: payload 0 consumed at the second get, then at
// destroy the queued 2 and 3 flushed before the current payload 1 consumed.
TEST(HLQueue, CallbackThatClearsTheSlotTakesOverTheRecord) {
    TestQueue tq(0, 0, false, true);
    HLQueue *q = tq.get();
    gRecorder.takeOver = true;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(HLQueuePut(q, payload(i), static_cast<uint32_t>(i), 0), 0);
    }
    ASSERT_EQ(get(q).data, payload(0));
    ASSERT_EQ(get(q).data, payload(1));  // payload 0 retired through the callback
    // The queue must carry on intact after losing a record mid-flush.
    tq.destroy();

    const std::vector<Release> expected{{payload(0), HLQueueReleaseConsumed},
                                        {payload(2), HLQueueReleaseFlushed},
                                        {payload(3), HLQueueReleaseFlushed},
                                        {payload(1), HLQueueReleaseConsumed}};
    EXPECT_EQ(takeReleases(), expected);
    ASSERT_EQ(gRecorder.taken.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // The record is still whole: the queue neither freed nor reused it.
        EXPECT_EQ(gRecorder.taken[i]->data, expected[i].data);
        // The test frees each taken node with free(), so it expects nodes the queue allocates to
        // be freeable that way.
        free(gRecorder.taken[i]);
    }
    // Reset so a failure above cannot leave takeover on for later tests, which would also keep
    // nodes in the recorder.
    gRecorder.taken.clear();
    gRecorder.takeOver = false;
}

TEST(HLQueue, DestroyOfNothingDoesNothing) {
    // Both a null handle pointer and a pointer to a null handle must be accepted.
    HLQueueDestroy(nullptr);
    HLQueue *q = nullptr;
    HLQueueDestroy(&q);
    EXPECT_EQ(q, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Limits

TEST(HLQueue, CreatedQueueIsFullUntilInit) {
    // Before HLQueueInit the queue reports full: put returns 1, even for size 0.
    HLQueue *q = HLQueueCreate();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(HLQueuePut(q, payload(0), 0, 0), 1);
    ASSERT_EQ(HLQueueInit(q, 0, 0, 0, 1, nullptr), 0);
    EXPECT_EQ(HLQueuePut(q, payload(0), 0, 0), 0);
    HLQueueDestroy(&q);
}

struct LimitCase {
    const char *name;
    uint32_t maxBytes;
    uint32_t maxCount;
    // Sizes put before the probe; nextFits says whether a put of nextSize must then be admitted.
    std::vector<uint32_t> admitted;
    uint32_t nextSize;
    bool nextFits;
};

TEST(HLQueue, LimitsAreCheckedBeforeAdmitting) {
    // The byte check looks at what is already queued, not at the new size: 40 + 59 = 99 is under
    // 100, so a 1000-byte entry still fits, while 50 + 50 = 100 refuses even 1 byte. A lone
    // 150-byte entry is admitted on an empty queue, after which everything is refused.
    const LimitCase cases[] = {
        {"count at limit", 0, 2, {10, 10}, 10, false},
        {"one oversize entry on an empty queue", 100, 0, {150}, 1, false},
        {"bytes exactly at limit", 100, 0, {50, 50}, 1, false},
        {"bytes one below limit", 100, 0, {40, 59}, 1000, true},
    };
    for (const LimitCase &c : cases) {
        SCOPED_TRACE(c.name);
        TestQueue tq(c.maxBytes, c.maxCount, false, true);
        HLQueue *q = tq.get();
        ASSERT_NE(q, nullptr);
        int n = 0;
        for (uint32_t size : c.admitted) {
            ASSERT_EQ(HLQueuePut(q, payload(n++), size, 0), 0);
        }
        if (c.nextFits) {
            EXPECT_EQ(HLQueuePut(q, payload(n), c.nextSize, 0), 0);
            continue;
        }
        EXPECT_EQ(HLQueuePut(q, payload(n), c.nextSize, 0), 1);
        // Removing payload 0 makes room, so the retried put must then succeed.
        ASSERT_EQ(get(q).rc, 0);
        EXPECT_EQ(HLQueuePut(q, payload(n), c.nextSize, 0), 0);
        // The refused attempt left nothing behind.
        for (int i = 1; i <= n; ++i) {
            EXPECT_EQ(get(q).data, payload(i));
        }
        EXPECT_EQ(get(q).rc, 1);
    }
}

// maxCount 2 is full after two puts; only a removing get may wake the waiting producer.
TEST(HLQueue, BlockingPutWaitsForRoom) {
    TestQueue tq(0, 2, false, true);
    HLQueue *q = tq.get();
    ASSERT_EQ(HLQueuePut(q, payload(0), 1, 0), 0);
    ASSERT_EQ(HLQueuePut(q, payload(1), 1, 0), 0);

    auto producer = std::async(std::launch::async, [q] { return HLQueuePut(q, payload(2), 1, 1); });
    EXPECT_TRUE(stillBlocked(producer));
    // A peek makes no room.
    ASSERT_EQ(fetch(q, false, false).rc, 0);
    EXPECT_TRUE(stillBlocked(producer));

    ASSERT_EQ(get(q).data, payload(0));
    EXPECT_EQ(finish(producer, q), 0);
    EXPECT_EQ(get(q).data, payload(1));
    EXPECT_EQ(get(q).data, payload(2));
}

// ---------------------------------------------------------------------------------------------
// Many producers

struct Item {
    int producer;
    int seq;
    // Atomic because countRelease may run on a producer's thread while the consumer reads items.
    std::atomic<int> released;
};

constexpr int kProducers = 4;
constexpr int kPerProducer = 10000;
// Global because countRelease has no context argument; the array bounds let it tell real items
// from anything else.
Item gItems[kProducers][kPerProducer];
std::atomic<int> gStrayReleases;

// Any data outside gItems, such as a marker, counts as stray and leaves every item untouched.
void countRelease(HLQueueNode *node, HLQueueNode **, int) {
    auto *item = static_cast<Item *>(node->data);
    if (item < &gItems[0][0] || item >= &gItems[0][0] + kProducers * kPerProducer) {
        gStrayReleases++;
        return;
    }
    item->released++;
}

struct StressCase {
    const char *name;
    uint32_t maxCount;
    bool keepLast;
};

// Four producers each put 10000 items with blocking puts, then an end marker; the main thread
// fetches until it has seen four end markers. Order is checked per producer only, since puts from
// different producers interleave. After destroy every item must have been released exactly once.
TEST(HLQueue, ManyProducersDeliverEveryEntryOnceInOrder) {
    const StressCase cases[] = {
        {"unbounded", 0, false},           // as the recorder uses it
        {"bounded, keep last", 16, true},  // producers keep blocking on a full queue
    };
    for (const StressCase &c : cases) {
        SCOPED_TRACE(c.name);
        for (int p = 0; p < kProducers; ++p) {
            for (int s = 0; s < kPerProducer; ++s) {
                gItems[p][s].producer = p;
                gItems[p][s].seq = s;
                gItems[p][s].released = 0;
            }
        }
        gStrayReleases = 0;

        HLQueue *q = HLQueueCreate();
        ASSERT_NE(q, nullptr);
        // Release consumed is on, so the queue must itself release every item that passes through.
        HLQueueInit(q, 0, c.maxCount, c.keepLast, 1, countRelease);
        HLQueueStart(q);

        std::vector<std::thread> producers;
        std::atomic<int> putFailures{0};
        for (int p = 0; p < kProducers; ++p) {
            producers.emplace_back([q, p, &putFailures] {
                for (int s = 0; s < kPerProducer; ++s) {
                    if (HLQueuePut(q, &gItems[p][s], 1, 1) != 0) {
                        putFailures++;
                    }
                }
                if (HLQueuePutEnd(q) != 0) {
                    putFailures++;
                }
            });
        }

        // next[p] is the seq expected from producer p's next item.
        int next[kProducers] = {};
        int ends = 0;
        int received = 0;
        int disorder = 0;
        while (ends < kProducers) {
            void *data = nullptr;
            if (HLQueueGet(q, &data, nullptr, nullptr, 1) != 0) {
                ADD_FAILURE() << "get failed";
                break;
            }
            if (data == HLQueueEndData) {
                ends++;
                continue;
            }
            auto *item = static_cast<Item *>(data);
            // Still valid here: it is released only by a later fetch.
            if (item->seq != next[item->producer]) {
                disorder++;
            }
            // Resyncing on the received seq makes one gap count once rather than for every item
            // after it.
            next[item->producer] = item->seq + 1;
            received++;
        }
        for (auto &t : producers) {
            t.join();
        }
        // Destroy comes after the joins and releases whatever is still queued, current or kept, so
        // each item can reach a count of one.
        HLQueueDestroy(&q);

        EXPECT_EQ(putFailures, 0);
        EXPECT_EQ(disorder, 0);
        EXPECT_EQ(received, kProducers * kPerProducer);
        for (int p = 0; p < kProducers; ++p) {
            EXPECT_EQ(next[p], kPerProducer) << "producer " << p;
        }
        int releasedOnce = 0;
        for (int p = 0; p < kProducers; ++p) {
            for (int s = 0; s < kPerProducer; ++s) {
                releasedOnce += gItems[p][s].released == 1;
            }
        }
        EXPECT_EQ(releasedOnce, kProducers * kPerProducer);
        EXPECT_EQ(gStrayReleases, 0);
    }
}

}  // namespace
