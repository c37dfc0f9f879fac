// The pairing of the host's notifications with the window's commands, over the orders in which
// a host that answers in turn can give them: on time, late after the window gave up, with a
// recording's own error, unasked at the host's end, and with commands that never reached it.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/application/OwedAnswers.h"

namespace {

using Answer = OwedAnswers::Answer;

struct Step {
    enum Kind { Start, Stop, Lost, Forget, Take } kind;
    uint64_t attempt =
        0;  // Start and Stop: sent for it; Take: expected; Lost: the command's number
    Answer answer = Answer::PreparedSuccessful;
};

Step start(uint64_t attempt) {
    return {Step::Start, attempt};
}
Step stop(uint64_t attempt) {
    return {Step::Stop, attempt};
}
Step lost(uint64_t number) {
    return {Step::Lost, number};
}
Step forget() {
    return {Step::Forget};
}
Step take(Answer answer, uint64_t expected) {
    return {Step::Take, expected, answer};
}

constexpr Answer kPrepared = Answer::PreparedSuccessful;
constexpr Answer kFailed = Answer::FailedToStart;
constexpr Answer kPrepareFailed = Answer::PreparedFailed;
constexpr Answer kStopped = Answer::StopWithoutError;
constexpr Answer kStoppedBadly = Answer::StopWithError;

TEST(OwedAnswersTest, EachNotificationIsTakenForTheCommandItAnswers) {
    struct Case {
        const char *what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"a recording on time", {start(1), take(kPrepared, 1), stop(1), take(kStopped, 1)}},
        {"a recording's own error comes between its start and its stop",
         {start(1), take(kPrepared, 1), take(kFailed, 1), stop(1), take(kStoppedBadly, 1)}},
        {"an error before the stop, then the stop's answer, while a new start waits",
         {start(1), take(kPrepared, 1), stop(1), start(2), take(kFailed, 1), take(kStopped, 1),
          take(kPrepared, 2)}},
        {"a refused start answers the start",
         {start(1), take(kFailed, 1), stop(1), take(kStoppedBadly, 1)}},
        {"a failed prepare answers the start",
         {start(1), take(kPrepareFailed, 1), stop(1), take(kStoppedBadly, 1)}},
        // The window gave up on 1 at its start time-out and sent its stop; the host, slow,
        // answers 1's start and stop before 2's start.
        {"a late start and stop never go to the next attempt",
         {start(1), stop(1), start(2), take(kPrepared, 1), take(kStopped, 1), take(kPrepared, 2),
          stop(2), take(kStopped, 2)}},
        // The window gave up on 1 at its stop time-out.
        {"a late stop never ends the next attempt",
         {start(1), take(kPrepared, 1), stop(1), start(2), take(kStopped, 1), take(kPrepared, 2),
          take(kFailed, 2)}},
        {"two stops for one recording are both its",
         {start(1), take(kPrepared, 1), stop(1), stop(1), take(kStopped, 1), take(kStopped, 1),
          start(2), take(kPrepared, 2)}},
        {"a stop sent for no attempt is answered for none",
         {stop(0), take(kStoppedBadly, 0), start(1), take(kPrepared, 1)}},
        // The host ends a recording when it is told to quit, unasked.
        {"an unasked stop ends the running recording",
         {start(1), take(kPrepared, 1), take(kStopped, 1), take(kFailed, 0)}},
        {"notifications that answer nothing are for none",
         {take(kPrepared, 0), take(kPrepareFailed, 0), take(kFailed, 0), take(kStopped, 0), stop(1),
          take(kPrepared, 0), take(kStopped, 1)}},
        {"a host that left owes nothing",
         {start(1), take(kPrepared, 1), stop(1), forget(), start(2), take(kPrepared, 2),
          take(kFailed, 2)}},
        {"a host that left while starting owes nothing",
         {start(1), forget(), take(kStopped, 0), start(2), take(kPrepared, 2)}},
        // Commands 1 and 2 reached no host; a host started later answers only the third.
        {"commands that reached no host are owed nothing",
         {start(1), stop(1), lost(1), lost(2), start(2), take(kPrepared, 2)}},
        // A host appeared between a lost start and its stop.
        {"a loss leaves the other commands in their order",
         {start(1), lost(1), stop(1), start(2), take(kStoppedBadly, 1), take(kPrepared, 2),
          lost(99), stop(2), take(kStopped, 2)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OwedAnswers owed;
        uint64_t number = 0;
        int index = 0;
        for (const Step &step : c.steps) {
            SCOPED_TRACE("step " + std::to_string(index++));
            switch (step.kind) {
                case Step::Start:
                    EXPECT_EQ(owed.startSent(step.attempt), ++number);
                    break;
                case Step::Stop:
                    EXPECT_EQ(owed.stopSent(step.attempt), ++number);
                    break;
                case Step::Lost:
                    owed.lost(step.attempt);
                    break;
                case Step::Forget:
                    owed.forget();
                    break;
                case Step::Take:
                    EXPECT_EQ(owed.take(step.answer), step.attempt);
                    break;
            }
        }
    }
}

}  // namespace
