#include "HLQueue.h"

#include <pthread.h>

#include <cstdlib>

struct HLQueue {
    HLQueueNode *head;
    HLQueueNode *tail;
    HLQueueNode *current;  // handed out last; the consumer may still be reading it
    HLQueueNode *kept;     // with keepLast, the one before current
    uint32_t maxBytes;
    uint32_t maxCount;
    uint32_t bytes;
    uint32_t count;
    bool releaseConsumed;
    bool keepLast;
    bool abort;
    uint32_t serial;
    HLQueueReleaseCallback release;
    pthread_cond_t cond;  // one condition for both directions, hence broadcast everywhere
    pthread_mutex_t mutex;
};

namespace {

constexpr uint32_t kNoLimit = 0xFFFFFFFFu;
constexpr uint32_t kInitialSerial = 7;

bool isMarker(const void *data) {
    return data == HLQueueEndData || data == HLQueueFlushData;
}

}  // namespace

HLQueue *HLQueueCreate(void) {
    // calloc leaves the limits at 0, so the queue refuses puts until it is initialised.
    auto *q = static_cast<HLQueue *>(calloc(1, sizeof(HLQueue)));
    if (q == nullptr) {
        return nullptr;
    }
    if (pthread_mutex_init(&q->mutex, nullptr) != 0) {
        free(q);
        return nullptr;
    }
    if (pthread_cond_init(&q->cond, nullptr) != 0) {
        pthread_mutex_destroy(&q->mutex);
        free(q);
        return nullptr;
    }
    return q;
}

int HLQueueInit(HLQueue *q, uint32_t maxBytes, uint32_t maxCount, int keepLast, int releaseConsumed,
                HLQueueReleaseCallback release) {
    pthread_mutex_lock(&q->mutex);
    q->maxBytes = maxBytes != 0 ? maxBytes : kNoLimit;
    q->maxCount = maxCount != 0 ? maxCount : kNoLimit;
    q->keepLast = keepLast != 0;
    q->releaseConsumed = releaseConsumed != 0;
    q->release = release;
    q->serial = kInitialSerial;
    pthread_mutex_unlock(&q->mutex);
    return 0;
}

int HLQueueStart(HLQueue *q) {
    pthread_mutex_lock(&q->mutex);
    HLQueueFlush(q);
    q->abort = false;
    q->serial++;
    pthread_mutex_unlock(&q->mutex);
    return 0;
}

int HLQueuePut(HLQueue *q, void *data, uint32_t size, int block) {
    pthread_mutex_lock(&q->mutex);
    if (q->abort) {
        pthread_mutex_unlock(&q->mutex);
        return -1;
    }
    // Checked before admitting, so one entry larger than maxBytes still gets in on its own
    // rather than blocking forever.
    while (q->count >= q->maxCount || q->bytes >= q->maxBytes) {
        if (!block) {
            pthread_mutex_unlock(&q->mutex);
            return 1;
        }
        pthread_cond_wait(&q->cond, &q->mutex);
        if (q->abort) {
            pthread_mutex_unlock(&q->mutex);
            return -1;
        }
    }

    auto *node = static_cast<HLQueueNode *>(malloc(sizeof(HLQueueNode)));
    if (node == nullptr) {
        pthread_mutex_unlock(&q->mutex);
        return -1;
    }

    if (data == HLQueueFlushData) {
        // Whatever the consumer kept belongs to the old serial; nothing will read it again.
        q->serial++;
        HLQueueReleaseNode(q, &q->kept, HLQueueReleaseDiscarded);
    }

    node->data = data;
    node->size = size;
    node->serial = q->serial;
    node->next = nullptr;
    if (q->tail != nullptr) {
        q->tail->next = node;
    } else {
        q->head = node;
    }
    q->tail = node;
    q->count++;
    q->bytes += size;

    pthread_cond_broadcast(&q->cond);
    pthread_mutex_unlock(&q->mutex);
    return 0;
}

int HLQueuePutEnd(HLQueue *q) {
    return HLQueuePut(q, HLQueueEndData, 0, 1);
}

int HLQueueGet(HLQueue *q, void **data, uint32_t *size, uint32_t *serial, int block) {
    return HLQueueFetch(q, data, size, serial, block, 1);
}

int HLQueueFetch(HLQueue *q, void **data, uint32_t *size, uint32_t *serial, int block, int remove) {
    if (data != nullptr) {
        *data = nullptr;
    }
    if (size != nullptr) {
        *size = 0;
    }
    if (serial != nullptr) {
        *serial = 0;
    }

    pthread_mutex_lock(&q->mutex);
    if (q->abort) {
        pthread_mutex_unlock(&q->mutex);
        return -1;
    }
    while (q->head == nullptr) {
        if (!block) {
            pthread_mutex_unlock(&q->mutex);
            return 1;
        }
        pthread_cond_wait(&q->cond, &q->mutex);
        if (q->abort) {
            pthread_mutex_unlock(&q->mutex);
            return -1;
        }
    }

    HLQueueNode *node = q->head;
    if (data != nullptr) {
        *data = node->data;
    }
    if (size != nullptr) {
        *size = node->size;
    }
    if (serial != nullptr) {
        *serial = node->serial;
    }
    if (!remove) {
        pthread_mutex_unlock(&q->mutex);
        return 0;
    }

    q->head = node->next;
    if (q->head == nullptr) {
        q->tail = nullptr;
    }
    node->next = nullptr;
    q->count--;
    q->bytes -= node->size;

    // The consumer reads the payload in place, so the previous one is retired only now that
    // it has asked for the next.
    if (q->keepLast) {
        HLQueueReleaseNode(q, &q->kept, HLQueueReleaseDiscarded);
        q->kept = q->current;
    } else {
        HLQueueReleaseNode(q, &q->current, HLQueueReleaseConsumed);
    }
    q->current = node;

    pthread_cond_broadcast(&q->cond);
    pthread_mutex_unlock(&q->mutex);
    return 0;
}

void HLQueueAbort(HLQueue *q) {
    pthread_mutex_lock(&q->mutex);
    q->abort = true;
    pthread_cond_broadcast(&q->cond);
    pthread_mutex_unlock(&q->mutex);
}

void HLQueueFlush(HLQueue *q) {
    while (q->head != nullptr) {
        // Read before the release: the callback may free the record or take it over.
        HLQueueNode *next = q->head->next;
        q->count--;
        q->bytes -= q->head->size;
        HLQueueReleaseNode(q, &q->head, HLQueueReleaseFlushed);
        q->head = next;
    }
    q->tail = nullptr;
    HLQueueReleaseNode(q, &q->kept, HLQueueReleaseDiscarded);
}

void HLQueueReleaseNode(HLQueue *q, HLQueueNode **slot, int reason) {
    HLQueueNode *node = *slot;
    if (node == nullptr) {
        return;
    }
    // With releaseConsumed off the consumer already owns what it fetched.
    if (q->release != nullptr && !isMarker(node->data) &&
        (q->releaseConsumed || reason != HLQueueReleaseConsumed)) {
        q->release(node, slot, reason);
        if (*slot == nullptr) {
            return;
        }
    }
    free(node);
    *slot = nullptr;
}

void HLQueueDestroy(HLQueue **q) {
    if (q == nullptr || *q == nullptr) {
        return;
    }
    HLQueue *queue = *q;
    pthread_mutex_lock(&queue->mutex);
    HLQueueFlush(queue);
    pthread_mutex_unlock(&queue->mutex);
    HLQueueReleaseNode(queue, &queue->current, HLQueueReleaseConsumed);
    pthread_cond_destroy(&queue->cond);
    pthread_mutex_destroy(&queue->mutex);
    free(queue);
    *q = nullptr;
}
