// Recordings that end badly, in a process of their own (tests/services/child): killed in
// mid-recording, or writing to a disk that fills up. What is left must still play; the
// recorder must say so when its writes fail. And a broadcast whose server goes away.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/dispatch/Dispatch.h"
#include "recorder/TDFFmpeg.h"
#include "recorder/TDRecorder.h"
#include "tests/recorder/MuxerFixtures.h"
#include "tests/services/RecordingFixtures.h"
#include "tests/services/ServiceEnv.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestSupport.h"

// Read by the Child constructor to copy this process's environment into the child's.
extern char **environ;

namespace {

using muxer_fixtures::InputPtr;
using muxer_fixtures::openMovie;

using recording_fixtures::Events;
using recording_fixtures::Painter;
using recording_fixtures::prepare;
using recording_fixtures::recordFor;
using recording_fixtures::SinkListener;
using recording_fixtures::stop;
using testing_support::TempFolder;

// The child program, its standard output read line by line. Its temporary files go to the
// folder given, so that a killed child leaves nothing behind.
class Child {
public:
    // On pipe2 failure the constructor returns with pid_ at -1, so running() is false; env and
    // argv hold the strings whose buffers envp and argv point into, and both live until
    // posix_spawn has returned.
    Child(const std::vector<std::string> &args, const std::string &temporary) {
        std::vector<std::string> env;
        for (char **e = environ; *e; ++e) {
            const std::string entry = *e;
            // rfind(prefix, 0) == 0 is a starts-with test; both variables are dropped so that the
            // values pushed next are the only ones the child sees.
            if (entry.rfind("TMPDIR=", 0) != 0 && entry.rfind("XDG_RUNTIME_DIR=", 0) != 0) {
                env.push_back(entry);
            }
        }
        env.push_back("TMPDIR=" + temporary);
        env.push_back("XDG_RUNTIME_DIR=" + temporary);
        std::vector<char *> envp;
        for (std::string &entry : env) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        int fds[2];
        // O_CLOEXEC keeps both pipe ends out of the child; the dup2 action gives the child a copy
        // of the write end as its standard output, and that copy does not carry the flag.
        if (pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<std::string> all = {PIVORA_RECORDING_CHILD};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &arg : all) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        // posix_spawn does no PATH search, so argv[0] must be a path to the program itself; on
        // failure pid_ is reset because its value is then not to be relied on.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // The parent must drop its write end, or read() would never return end of file after the
        // child exits, and readLine would wait out its whole bound.
        close(fds[1]);
        out_ = fds[0];
    }
    // Kills and reaps any child still running, so that a failed assertion leaves neither a live
    // process nor a zombie.
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            wait();
        }
        if (out_ >= 0) {
            close(out_);
        }
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool running() const { return pid_ > 0; }

    // The next line, or "" at its end or after the bound.
    std::string readLine(double seconds = 60) {
        // The deadline is fixed once, so the bound covers every poll and read for this line
        // together: with the default of 60, a line arriving in pieces still gets 60 seconds in
        // all.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            const size_t newline = buffer_.find('\n');
            if (newline != std::string::npos) {
                std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            // A timeout, a poll error or no time left all give "", the same as end of output.
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return "";
            }
            char chunk[256];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            // read returns 0 once every copy of the write end is closed, which is when the child
            // has exited.
            if (n <= 0) {
                return "";
            }
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    // Does not reap the child; wait() must follow to collect its status.
    void killHard() { kill(pid_, SIGKILL); }

    // The exit status as waitpid gives it.
    int wait() {
        // -1 when there is no child to wait for; pid_ is cleared after waitpid so that neither a
        // second wait() nor the destructor touches a reaped pid.
        int status = -1;
        if (pid_ > 0) {
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        return status;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

// What a player decodes of each kind: frames and the time of the last one.
struct Playable {
    bool opened = false;
    int videoFrames = 0;
    double videoEnd = 0;
    int audioFrames = 0;
    double audioEnd = 0;
};

// Opens the movie, decodes each stream that has a usable decoder, and counts decoded frames and
// the latest timestamp of each kind; streams of other kinds are decoded but not counted.
Playable decodeAll(const std::string &path) {
    Playable out;
    const InputPtr owner = openMovie(path);
    if (!owner) {
        return out;
    }
    AVFormatContext *input = owner.get();
    out.opened = true;
    // Indexed by stream index, so a packet's stream_index picks its decoder directly; an empty
    // entry means that stream is skipped.
    std::vector<TDAVCodecContextPtr> decoders(input->nb_streams);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVCodecParameters *par = input->streams[i]->codecpar;
        const AVCodec *codec = avcodec_find_decoder(par->codec_id);
        if (codec) {
            decoders[i].reset(avcodec_alloc_context3(codec));
            if (avcodec_parameters_to_context(decoders[i].get(), par) < 0 ||
                avcodec_open2(decoders[i].get(), codec, nullptr) < 0) {
                decoders[i].reset();
            }
        }
    }
    TDAVPacketPtr packet(av_packet_alloc());
    TDAVFramePtr frame(av_frame_alloc());
    auto receive = [&](unsigned index) {
        AVCodecContext *decoder = decoders[index].get();
        while (avcodec_receive_frame(decoder, frame.get()) == 0) {
            // A frame without a timestamp counts as 0, which never raises the maximum kept below.
            const double at =
                frame->best_effort_timestamp == AV_NOPTS_VALUE
                    ? 0
                    : frame->best_effort_timestamp * av_q2d(input->streams[index]->time_base);
            if (decoder->codec_type == AVMEDIA_TYPE_VIDEO) {
                ++out.videoFrames;
                out.videoEnd = std::max(out.videoEnd, at);
            } else if (decoder->codec_type == AVMEDIA_TYPE_AUDIO) {
                ++out.audioFrames;
                out.audioEnd = std::max(out.audioEnd, at);
            }
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(input, packet.get()) >= 0) {
        const auto index = static_cast<unsigned>(packet->stream_index);
        if (index < decoders.size() && decoders[index] &&
            avcodec_send_packet(decoders[index].get(), packet.get()) >= 0) {
            receive(index);
        }
        av_packet_unref(packet.get());
    }
    // Sending a null packet puts each decoder into draining mode, so frames it still holds back
    // are returned by the last receive.
    for (unsigned i = 0; i < decoders.size(); ++i) {
        if (decoders[i] && avcodec_send_packet(decoders[i].get(), nullptr) >= 0) {
            receive(i);
        }
    }
    return out;
}

// Every test needs the temporary folder and both the display and sound server variables; SetUp
// stops a test early when any is missing.
class RecordingFaults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        ASSERT_FALSE(serviceEnv("DISPLAY").empty());
        ASSERT_FALSE(serviceEnv("PULSE_SERVER").empty());
    }
    TempFolder dir_{"pivora-faults"};
};

// SIGKILL five seconds into a recording: all but about the last second plays.
TEST_F(RecordingFaults, AKilledRecordingKeepsAllButItsLastSecond) {
    const std::string output = dir_.path("killed.mp4");
    Child child({output}, dir_.path());
    ASSERT_TRUE(child.running());
    // The child prints "started" before recording time is counted, so the five seconds below are
    // all recording.
    ASSERT_EQ(child.readLine(), "started");
    recordFor(5.0);
    child.killHard();
    const int status = child.wait();
    // Confirms that the child died of the signal rather than exiting, so its file was never
    // finished normally.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    const Playable left = decodeAll(output);
    ASSERT_TRUE(left.opened) << "nothing of the killed recording opens";
    // Killed at about 5 s, the pictures must reach 4 s and the sound 3 s.
    EXPECT_GE(left.videoEnd, 4.0) << left.videoFrames << " pictures decode";
    EXPECT_GE(left.audioEnd, 3.0) << left.audioFrames << " sound frames decode";
}

// A 3 MB disk: the failure is told when the first write fails, not held back until the stop,
// and the file plays up to where the disk filled.
TEST_F(RecordingFaults, AFullDiskIsReportedAndTheFilePlaysUpToIt) {
    const std::filesystem::path disk = dir_.path("disk");
    std::filesystem::create_directory(disk);
    const std::string copy = dir_.path("copy.mp4");
    Child child({(disk / "full.mp4").string(), "--disk-size", "3m", "--copy-to", copy},
                dir_.path());
    ASSERT_TRUE(child.running());
    ASSERT_EQ(child.readLine(), "started");
    std::vector<std::string> lines;
    // Collects lines until readLine gives "", that is, until the child closes its output or stays
    // silent for 60 s.
    for (std::string line = child.readLine(); !line.empty(); line = child.readLine()) {
        lines.push_back(line);
    }
    const int status = child.wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ::testing::PrintToString(lines);

    // First the failed write, while recording; the stop then says the file is short.
    ASSERT_GE(lines.size(), 3u) << ::testing::PrintToString(lines);
    // The first line must be the -104 error; its last space-separated field is the time at which
    // the write failed.
    EXPECT_EQ(lines[0].rfind("error TDRecorderWorker -104 ", 0), 0u) << lines[0];
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &line) {
        return line.rfind("error TDRecorderWorker -102 ", 0) == 0;
    })) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines.back(), "complete");
    // For a line ending in " 2.8", failedAt is 2.8 seconds.
    const double failedAt = std::stod(lines[0].substr(lines[0].rfind(' ') + 1));
    EXPECT_GT(failedAt, 0.5) << "the disk was full before the recording began";

    const Playable left = decodeAll(copy);
    ASSERT_TRUE(left.opened) << "nothing of the cut recording opens";
    // With failedAt at 2.8, the copy's pictures must reach at least 1.3 s.
    EXPECT_GE(left.videoEnd, failedAt - 1.5) << left.videoFrames << " pictures decode";
    EXPECT_GT(left.audioFrames, 0);
}

// A private RTMP server that goes away while a broadcast runs: the recorder says so at once.
TEST_F(RecordingFaults, ABroadcastWhoseServerGoesAwayIsReportedWhileItRuns) {
    // The script starts a server in the folder given and writes its address to rtmp.env; if
    // several lines match, the last one wins.
    const auto script = recording_fixtures::sourceDir() / "scripts" / "rtmp-server";
    const std::string server = dir_.path("rtmp");
    // The script path is single-quoted so that the shell takes it as one word.
    const std::string run = "'" + script.string() + "' ";
    ASSERT_EQ(std::system((run + "start '" + server + "' >/dev/null").c_str()), 0);
    std::string url;
    {
        std::ifstream env(server + "/rtmp.env");
        for (std::string line; std::getline(env, line);) {
            if (line.rfind("PIVORA_RTMP_URL=", 0) == 0) {
                url = line.substr(std::string("PIVORA_RTMP_URL=").size());
            }
        }
    }
    ASSERT_FALSE(url.empty());

    Painter painter;
    SinkListener listener;
    ASSERT_TRUE(painter.connected());
    ASSERT_TRUE(listener.hearing());
    auto config = TDRecorderConfigure::defaultConfigureForRecordScreenVoiceWithOutputUrl(
        *Url::URLWithString(url + "/" + testing_support::uniqueName("gone")));
    Events events;
    auto recorder = TDRecorder::initWithConfigure(config, events.errorBlock());
    ASSERT_NE(recorder, nullptr);
    const bool prepared = prepare(*recorder, events);
    // The server is stopped before FAIL returns from the test, so it does not outlive it.
    if (!prepared) {
        std::system((run + "stop '" + server + "' >/dev/null").c_str());
        FAIL() << ::testing::PrintToString(events.seen);
    }
    ASSERT_TRUE(recorder->start());
    recordFor(1.0);
    // The server goes away after about one second of broadcasting.
    ASSERT_EQ(std::system((run + "stop '" + server + "' >/dev/null").c_str()), 0);
    painter.fill(0x336699);
    // Runs the main loop for at most 20 s, until the error block has set events.failed.
    const bool told = MainLoop::runUntil([&] { return events.failed; }, 20);
    EXPECT_TRUE(told) << "no error while the broadcast ran on";
    ASSERT_TRUE(stop(*recorder, events));
    ASSERT_GE(events.seen.size(), 3u);
    EXPECT_EQ(events.seen[0], "prepared");
    EXPECT_EQ(events.seen[1], "error TDRecorderWorker -104");
    // The lost server must be reported exactly once, not once per failed write.
    EXPECT_EQ(std::count(events.seen.begin(), events.seen.end(), "error TDRecorderWorker -104"), 1);
    EXPECT_EQ(events.seen.back(), "complete");
}

}  // namespace
