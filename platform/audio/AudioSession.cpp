/*
 * Keeps the shared session's settings and interruption observers. Category, options, port override
 * and the active flag are stored under one mutex and read back as set, and each setter returns
 * true. Observers live in a token-keyed map guarded by a recursive mutex that is held for the
 * whole of a post, so an observer may add or remove observers from inside its call while another
 * thread's removeObserver waits for the post to end.
 */
#include "platform/audio/AudioSession.h"

#include <vector>

AudioSession &AudioSession::sharedInstance() {
    // A function-local static: built on the first call, once, even with several threads calling.
    static AudioSession session;
    return session;
}

bool AudioSession::setCategory(AudioSessionCategory category, uint32_t options) {
    std::lock_guard lock(stateMutex_);
    category_ = category;
    categoryOptions_ = options;
    return true;
}

bool AudioSession::overrideOutputAudioPort(AudioSessionPortOverride portOverride) {
    std::lock_guard lock(stateMutex_);
    portOverride_ = portOverride;
    return true;
}

void AudioSession::requestRecordPermission(const std::function<void(bool granted)> &response) {
    if (response) {
        // Granted unconditionally and answered synchronously, before this method returns.
        response(true);
    }
}

bool AudioSession::setActive(bool active) {
    std::lock_guard lock(stateMutex_);
    active_ = active;
    return true;
}

AudioSessionCategory AudioSession::category() const {
    std::lock_guard lock(stateMutex_);
    return category_;
}

uint32_t AudioSession::categoryOptions() const {
    std::lock_guard lock(stateMutex_);
    return categoryOptions_;
}

bool AudioSession::isActive() const {
    std::lock_guard lock(stateMutex_);
    return active_;
}

AudioSession::ObserverToken AudioSession::addInterruptionObserver(Observer observer) {
    std::lock_guard lock(observersMutex_);
    // Tokens count up from 1, so the first observer gets 1 and 0 is never handed out.
    ObserverToken token = nextToken_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void AudioSession::removeObserver(ObserverToken token) {
    // Taking the post's lock is what makes a removed observer safe to destroy.
    std::lock_guard lock(observersMutex_);
    observers_.erase(token);
}

void AudioSession::postInterruption(AudioSessionInterruptionType type) {
    AudioSessionNotification notification;
    notification.userInfo[AudioSessionInterruptionTypeKey] = static_cast<long>(type);
    postInterruptionNotification(notification);
}

void AudioSession::postInterruptionNotification(const AudioSessionNotification &notification) {
    std::lock_guard lock(observersMutex_);
    // The tokens are snapshotted because an observer may erase map entries, which would invalidate
    // an iterator held across its call; an observer added during the post is not in the snapshot
    // and is first called on the next post.
    std::vector<ObserverToken> tokens;
    tokens.reserve(observers_.size());
    for (const auto &entry : observers_) {
        tokens.push_back(entry.first);
    }
    for (ObserverToken token : tokens) {
        // An observer may have removed itself or another one meanwhile.
        auto it = observers_.find(token);
        if (it == observers_.end()) {
            continue;
        }
        // Copied so that an observer that removes itself is not destroyed while it is still
        // running.
        Observer observer = it->second;
        observer(notification);
    }
}
