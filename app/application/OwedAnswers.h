#pragma once

#include <cstdint>
#include <deque>

// What the recorder host still owes the window, so that each of its notifications is taken for
// the command it answers. The host answers every start with one of "prepared_successful",
// "failed_to_start" and "preapred_failed", and every stop with one stop notification, in the
// order the commands came; besides, a running recording's first error comes as
// "failed_to_start", and a recording that the host ends unasked (it was told to quit) gets a
// stop notification of its own. The notifications name no command, so they are paired with
// the commands in that order.
//
// Each command is sent for an attempt (a start and the stops that end it), and a notification
// is taken for the attempt whose command it answers. The answers owed to an attempt that the
// window gave up on are still taken here, so that none of them is ever taken for a later
// attempt's.
//
// Main thread only.
class OwedAnswers {
public:
    enum class Answer {
        PreparedSuccessful,
        FailedToStart,
        PreparedFailed,
        StopWithError,
        StopWithoutError,
    };

    // A command went to the host for `attempt` (0: for none). Returns the command's number,
    // for lost().
    uint64_t startSent(uint64_t attempt);
    uint64_t stopSent(uint64_t attempt);
    // Command `number` never reached a host (the bus said so): no answer comes for it.
    void lost(uint64_t number);
    // The host left the bus: nothing it owed will come.
    void forget();

    // The attempt that a notification concerns; 0 for none: an answer to a stop sent for no
    // attempt, or a notification that answers no command sent from here.
    uint64_t take(Answer answer);

private:
    struct Owed {
        uint64_t number;
        bool start;
        uint64_t attempt;
    };

    uint64_t sent(bool start, uint64_t attempt);

    std::deque<Owed> owed_;
    uint64_t sent_ = 0;
    // The attempt whose recording the host runs, as its answers tell: from its
    // "prepared_successful" until the next stop notification.
    uint64_t recording_ = 0;
};
