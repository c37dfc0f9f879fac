#include "app/application/OwedAnswers.h"

#include <algorithm>

uint64_t OwedAnswers::startSent(uint64_t attempt) {
    return sent(true, attempt);
}

uint64_t OwedAnswers::stopSent(uint64_t attempt) {
    return sent(false, attempt);
}

uint64_t OwedAnswers::sent(bool start, uint64_t attempt) {
    owed_.push_back({++sent_, start, attempt});
    return sent_;
}

void OwedAnswers::lost(uint64_t number) {
    const auto found = std::find_if(owed_.begin(), owed_.end(),
                                    [number](const Owed &owed) { return owed.number == number; });
    if (found != owed_.end()) {
        owed_.erase(found);
    }
}

void OwedAnswers::forget() {
    owed_.clear();
    recording_ = 0;
}

uint64_t OwedAnswers::take(Answer answer) {
    const bool stopAnswer = answer == Answer::StopWithError || answer == Answer::StopWithoutError;
    const bool startOwed = !owed_.empty() && owed_.front().start;
    if (stopAnswer) {
        // Every stop notification leaves the host idle. One that no stop at the head asked
        // for ends the recording the host runs.
        uint64_t attempt = recording_;
        if (!owed_.empty() && !startOwed) {
            attempt = owed_.front().attempt;
            owed_.pop_front();
        }
        recording_ = 0;
        return attempt;
    }
    if (startOwed) {
        // A running recording's error comes before the answer to its stop, and a start is
        // sent only after that stop: with a start at the head, this answers the start.
        const uint64_t attempt = owed_.front().attempt;
        owed_.pop_front();
        if (answer == Answer::PreparedSuccessful) {
            recording_ = attempt;
        }
        return attempt;
    }
    return answer == Answer::FailedToStart ? recording_ : 0;
}
