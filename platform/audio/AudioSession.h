#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

// The process's audio session: how it means to use audio (category), whether it is active,
// record permission, and the interruption notification. The sound server does the routing, so
// category, port override and activation are only kept; the interruptions come from the audio
// inputs, which post them when the server takes their input away or gives it back.

enum class AudioSessionCategory { Ambient, SoloAmbient, Playback, Record, PlayAndRecord };

enum AudioSessionCategoryOptions : uint32_t {
    AudioSessionCategoryOptionMixWithOthers = 0x1,
    AudioSessionCategoryOptionDuckOthers = 0x2,
    AudioSessionCategoryOptionAllowBluetooth = 0x4,
    AudioSessionCategoryOptionDefaultToSpeaker = 0x8,
};

enum class AudioSessionPortOverride { None, Speaker };

enum class AudioSessionInterruptionType : long { Ended = 0, Began = 1 };

// The interruption notification. Its user information holds the type under
// AudioSessionInterruptionTypeKey (an AudioSessionInterruptionType value).
struct AudioSessionNotification {
    std::map<std::string, long> userInfo;
};
inline const char *const AudioSessionInterruptionTypeKey = "AVAudioSessionInterruptionTypeKey";

// Threads: any thread may call any method. Observers run on the thread that posts, one post
// at a time; removeObserver waits for a post that is calling that observer, so an observer
// is never called once removeObserver has returned (an observer may remove itself).
class AudioSession {
public:
    using Observer = std::function<void(const AudioSessionNotification &notification)>;
    using ObserverToken = uint64_t;

    static AudioSession &sharedInstance();

    bool setCategory(AudioSessionCategory category, uint32_t options);
    bool overrideOutputAudioPort(AudioSessionPortOverride portOverride);
    // The sound server grants recording to every client of the user's session; the response
    // comes at once on the calling thread.
    void requestRecordPermission(const std::function<void(bool granted)> &response);
    bool setActive(bool active);

    AudioSessionCategory category() const;
    uint32_t categoryOptions() const;
    bool isActive() const;

    // Observes the interruption notification; the token removes it. Never 0.
    ObserverToken addInterruptionObserver(Observer observer);
    void removeObserver(ObserverToken token);
    // Calls every interruption observer with a notification of this type.
    void postInterruption(AudioSessionInterruptionType type);
    // Calls every interruption observer with this notification as it stands.
    void postInterruptionNotification(const AudioSessionNotification &notification);

private:
    AudioSession() = default;

    mutable std::mutex stateMutex_;  // guards the four fields below
    AudioSessionCategory category_ = AudioSessionCategory::SoloAmbient;
    uint32_t categoryOptions_ = 0;
    AudioSessionPortOverride portOverride_ = AudioSessionPortOverride::None;
    bool active_ = false;

    std::recursive_mutex observersMutex_;  // held during a post
    std::map<ObserverToken, Observer> observers_;
    ObserverToken nextToken_ = 1;
};
