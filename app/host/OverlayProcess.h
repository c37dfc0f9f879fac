#pragma once

#include <QVariantMap>

#include <memory>

class QProcess;

// The overlays shown from a process of their own, so that the host outlives its display: Qt
// ends a process whose X server goes away, while a recording must still be finished. The child
// is this program run with kChildArgument, started on the first show. It reads one command per
// line on its standard input ("show <cam_source> <float_marker>", "hide"), writes its log to the
// host's, and ends when its input closes. Main thread.
class OverlayProcess {
public:
    static constexpr char kChildArgument[] = "--overlays";

    OverlayProcess();
    // Closes the child's input and waits a moment for it to end; kills it otherwise.
    ~OverlayProcess();
    OverlayProcess(const OverlayProcess &) = delete;
    OverlayProcess &operator=(const OverlayProcess &) = delete;

    // Starts the child when none runs (one that ended is started again) and the recording asks
    // for an overlay.
    void show(const QVariantMap &info);
    void hide();

    // The child's main: the overlays as the lines on standard input ask, on the X display.
    static int runChild(int argc, char **argv);

private:
    void send(const QByteArray &line);

    std::unique_ptr<QProcess> process_;
};
