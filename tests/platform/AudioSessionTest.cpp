/*
 * Tests the process-wide audio session singleton: its category and activation state, the
 * record-permission callback, and interruption observers. Observers are called synchronously on
 * whatever thread posts the interruption, so each test captures locals by reference and removes
 * its observers before returning. State carries over between tests because the instance is shared.
 */
#include "platform/audio/AudioSession.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Returns -1 when the notification has no interruption type key, as for the empty notification
// posted below.
long typeOf(const AudioSessionNotification &notification) {
    auto it = notification.userInfo.find(AudioSessionInterruptionTypeKey);
    return it == notification.userInfo.end() ? -1 : it->second;
}

TEST(AudioSession, KeepsCategoryAndActivation) {
    AudioSession &session = AudioSession::sharedInstance();
    EXPECT_EQ(&session, &AudioSession::sharedInstance());
    EXPECT_TRUE(session.setCategory(AudioSessionCategory::PlayAndRecord, 9));
    EXPECT_EQ(session.category(), AudioSessionCategory::PlayAndRecord);
    EXPECT_EQ(session.categoryOptions(), 9u);
    EXPECT_TRUE(session.setActive(true));
    EXPECT_TRUE(session.isActive());
    EXPECT_TRUE(session.setActive(false));
    EXPECT_FALSE(session.isActive());

    bool answered = false;
    // The callback runs before the request returns, and permission is granted; a null callback
    // must be accepted without a call.
    session.requestRecordPermission([&](bool granted) { answered = granted; });
    EXPECT_TRUE(answered);
    session.requestRecordPermission(nullptr);
}

TEST(AudioSession, PostsInterruptionsOnThePostingThread) {
    AudioSession &session = AudioSession::sharedInstance();
    std::vector<long> types;
    std::vector<std::thread::id> calledOn;
    auto token = session.addInterruptionObserver([&](const AudioSessionNotification &n) {
        types.push_back(typeOf(n));
        calledOn.push_back(std::this_thread::get_id());
    });
    EXPECT_NE(token, 0u);

    std::thread poster([&] { session.postInterruption(AudioSessionInterruptionType::Began); });
    const std::thread::id posterId = poster.get_id();
    poster.join();
    session.postInterruption(AudioSessionInterruptionType::Ended);
    session.postInterruptionNotification(AudioSessionNotification{});

    // Began is read as 1, Ended as 0, and the empty notification yields -1 through `typeOf`.
    EXPECT_EQ(types, (std::vector<long>{1, 0, -1}));
    ASSERT_EQ(calledOn.size(), 3u);
    EXPECT_EQ(calledOn[0], posterId);
    EXPECT_EQ(calledOn[1], std::this_thread::get_id());
    session.removeObserver(token);
    // Once its token is removed, the observer is no longer called.
    session.postInterruption(AudioSessionInterruptionType::Began);
    EXPECT_EQ(types.size(), 3u);
}

// The first observer removes itself and the second during the first post, so the second is never
// called and the second post reaches no one.
TEST(AudioSession, ObserversMayRemoveThemselvesAndOthersDuringAPost) {
    AudioSession &session = AudioSession::sharedInstance();
    int firstCalls = 0;
    int secondCalls = 0;
    AudioSession::ObserverToken first = 0;
    AudioSession::ObserverToken second = 0;
    first = session.addInterruptionObserver([&](const AudioSessionNotification &) {
        ++firstCalls;
        session.removeObserver(first);
        session.removeObserver(second);
    });
    second =
        session.addInterruptionObserver([&](const AudioSessionNotification &) { ++secondCalls; });

    session.postInterruption(AudioSessionInterruptionType::Began);
    session.postInterruption(AudioSessionInterruptionType::Began);
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0);
}

}  // namespace
