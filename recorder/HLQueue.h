#pragma once

#include <cstdint>

// A thread-safe FIFO of opaque entries (data pointer, 32-bit size) with optional count and
// byte limits, blocking and non-blocking put and fetch, abort, end and flush markers, and a
// release callback through which payloads go back to their owner once consumed, flushed or
// discarded. Any number of producers and consumers may share one queue.

struct HLQueueNode {
    void *data;  // first field: the release callback reads (and may clear) the payload here
    uint32_t size;
    uint32_t serial;
    HLQueueNode *next;
};

// Why an entry is released.
enum {
    HLQueueReleaseConsumed = 0,   // handed out, and retired by the next removing fetch
    HLQueueReleaseFlushed = 1,    // still queued at a flush
    HLQueueReleaseDiscarded = 2,  // the kept entry, retired by keep-last or a flush
};

struct HLQueue;

// Called with the queue's mutex held (except for the current entry at destroy), so it must
// not call into the same queue. `slot` holds `node`; a callback that clears *slot takes over
// the node record and frees it itself, with free().
typedef void (*HLQueueReleaseCallback)(HLQueueNode *node, HLQueueNode **slot, int reason);

// Marker payloads: handed out by fetch like data, never given to the release callback.
#define HLQueueEndData ((void *)1)
#define HLQueueFlushData ((void *)2)

// A zeroed queue, or nullptr when memory runs out. Every put finds it full until init.
HLQueue *HLQueueCreate(void);
// Limits of 0 mean no limit (4294967295). Any non-zero flag is on. Returns 0.
int HLQueueInit(HLQueue *q, uint32_t maxBytes, uint32_t maxCount, int keepLast, int releaseConsumed,
                HLQueueReleaseCallback release);
// Flushes, clears abort, advances the serial. Returns 0.
int HLQueueStart(HLQueue *q);
// 0 stored; 1 full and not blocking; -1 aborted or out of memory (the payload stays with the
// caller).
int HLQueuePut(HLQueue *q, void *data, uint32_t size, int block);
// A blocking put of HLQueueEndData with size 0.
int HLQueuePutEnd(HLQueue *q);
// HLQueueFetch with remove.
int HLQueueGet(HLQueue *q, void **data, uint32_t *size, uint32_t *serial, int block);
// 0 an entry was found; 1 empty and not blocking; -1 aborted. Outputs may be null; they are
// cleared first. Without remove the head is only looked at.
int HLQueueFetch(HLQueue *q, void **data, uint32_t *size, uint32_t *serial, int block, int remove);
// Makes every put and fetch fail and wakes every waiter.
void HLQueueAbort(HLQueue *q);
// The caller holds the queue's mutex (the queue's own paths). Releases the queued entries
// (reason 1) and the kept one (reason 2).
void HLQueueFlush(HLQueue *q);
// Retires the entry in the slot with the reason; an empty slot is left alone.
void HLQueueReleaseNode(HLQueue *q, HLQueueNode **slot, int reason);
// Releases everything and frees the queue; clears *q. Wakes nobody: abort first and let the
// users finish.
void HLQueueDestroy(HLQueue **q);
