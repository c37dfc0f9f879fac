#pragma once

#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

class QProcess;
class QTimer;

// The overlays shown from a process of their own, so that the host outlives its display: Qt
// ends a process whose X server goes away, while a recording must still be finished. The child
// is this program run with kChildArgument, started on the first show. It reads one command per
// line on its standard input ("show <cam_source> <float_marker>", "hide"), answers every show in
// its turn with the line "shown" once what it asked for is on the screen as a grab sees it (at
// the latest after HostOverlays::kOnScreenWaitMs; at once when a hide or another show comes
// first), writes its log to the host's, and ends when its input closes. Nothing here waits: the
// child's start, its answer and its end are events of the host's loop, which goes on taking
// commands meanwhile. Main thread.
class OverlayProcess {
public:
    static constexpr char kChildArgument[] = "--overlays";
    // How long a recording waits for its overlays to be on the screen before it starts anyway.
    static constexpr int kShowWaitMs = 5000;

    // The child is `program` with `arguments`; by default this program with kChildArgument.
    OverlayProcess();
    OverlayProcess(QString program, QStringList arguments);
    // Kills a child still running; end() first lets it end on its own.
    ~OverlayProcess();
    OverlayProcess(const OverlayProcess &) = delete;
    OverlayProcess &operator=(const OverlayProcess &) = delete;

    // Starts the child when none runs (one that ended is started again) and the recording asks
    // for an overlay, and calls `shown` once the child says the overlays are on the screen, or
    // at once when none is asked for, or when the child can't start, ends, or has not answered
    // within kShowWaitMs. `shown` is called once, on the main thread, unless hide() comes
    // first.
    void show(const QVariantMap &info, std::function<void()> shown);
    // Hides the overlays; a show still waiting for its answer is dropped.
    void hide();
    // Closes the child's input and calls `done` once it has ended, or once it has been killed
    // for not ending within a few seconds; at once when no child runs.
    void end(std::function<void()> done);

    // The child's main: the overlays as the lines on standard input ask, on the X display.
    static int runChild(int argc, char **argv);

private:
    // False when no child runs to take it.
    bool send(const QByteArray &line);
    void readAnswers();
    void finishShow();

    QString program_;
    QStringList arguments_;
    std::unique_ptr<QProcess> process_;
    std::unique_ptr<QTimer> showTimer_;
    std::function<void()> shown_;
    int unanswered_ = 0;  // shows sent to the child that it has not answered yet
    std::function<void()> ended_;
};
