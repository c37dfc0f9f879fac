#pragma once

// Test doubles of the engine's five component tables. The captures produce on threads of
// their own, the video encoder delivers from its own thread (as the real one does), and the
// muxer's writer thread collects what the worker hands it. One recording at a time.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "recorder/TDComponents.h"

namespace fake {

// The size of the packet the video encoder hands over late in its shutdown.
constexpr int kLastVideoPacketSize = 777;

struct WrittenPacket {
    int streamIndex;
    int64_t pts;
    int size;
    bool key;
};

struct Settings {
    int captureWidth = 750;
    int captureHeight = 1334;
    int audioFrameBytes = 4096;
    int audioPeriodMs = 5;
    int videoPeriodMs = 5;
    bool deliverVideoParams = true;
    int videoParamsDelayMs = 0;    // holds back the parameter sets after the first picture
    bool holdVideoParams = false;  // holds the parameter sets back until releaseVideoParams()
    int failingWritesFrom = -1;    // the muxer's writes fail from this packet on (0-based)
    int videoShutdownDelayMs = 0;  // makes the video stream end after the audio stream
    // Both captures stamp on one clock, as the real ones do on the media clock.
    int64_t firstVideoPtsUs = 1000000;
    int64_t firstAudioPtsUs = 1000000;
    // Which capture delivers first: the other holds its records back until then.
    enum class First { Either, Picture, Sound } firstRecord = First::Either;
    std::set<std::string> failingOps;  // "muxer.open", "acap.start", ...
    std::set<int> failingAudioFrames;  // 0-based index of encode calls that fail
    std::set<int> failingVideoFrames;
    std::set<int> busyVideoFrames;  // encode calls the encoder drops as busy (EAGAIN)
};

// What the components saw and did.
struct Record {
    std::string output;
    std::string headers;
    bool hadHeaders = false;
    int audioStreamAdds = 0;
    int videoStreamAdds = 0;
    int encoderWidth = 0;
    int encoderHeight = 0;
    int captureOrientation = -1;
    int videoRotation = -1;
    int captureBufferBytes = 0;
    int audioEncoderInChannels = 0;
    int audioEncoderInRate = 0;
    int outputDescriptor = -1;  // the descriptor the muxer was given, open at that time
    bool muxerStarted = false;
    bool trailerWritten = false;
    std::vector<WrittenPacket> written;
    std::vector<std::string> calls;  // "muxer.start", "acap.start", ... in order
};

// Resets the settings and the record and installs the doubles; the destructor puts the
// previous tables back.
class Install {
public:
    explicit Install(Settings settings = {});
    ~Install();
    Install(const Install &) = delete;
    Install &operator=(const Install &) = delete;

private:
    TDComponentSet previous_;
};

Settings &settings();
// A copy taken under the lock.
Record record();
int liveContexts();
int livePictures();
// Microseconds of PCM delivered so far.
int64_t audioDeliveredUs();
// Tells the worker that the capture's source went away, as a capture whose server ended does.
enum class Source { Sound, Picture };
void loseSource(Source source);
// True while the video encoder holds its parameter sets back (holdVideoParams); then lets
// them go.
bool videoParamsHeld();
void releaseVideoParams();

extern const TDAudioCapture kAudioCapture;
extern const TDAudioEncoder kAudioEncoder;
extern const TDVideoCapture kVideoCapture;
extern const TDVideoEncoder kVideoEncoder;
extern const TDMuxer kMuxer;

}  // namespace fake
