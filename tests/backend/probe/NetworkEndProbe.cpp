// A process of its own for the end of the network managers: its application object goes away
// while a request of each manager (an HTTP session's and the remote configuration's) is still
// in flight on a loopback server, the session's answer streaming in. Exits 0 when no network
// manager's thread is left by the last clean-up routine of the application object's destructor:
// past that point the destructor clears the application instance, which such a thread reads
// for every event it delivers. 1 when some thread is left, 2 when the requests did not get
// under way.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <cstdio>
#include <vector>

#include "platform/qt/net/HTTPSessionManager.h"
#include "platform/qt/net/RemoteConfiguration.h"
#include "platform/qt/net/UsageAnalytics.h"

namespace {

// Qt names it "QNetworkAccessManager thread"; the kernel keeps the first 15 bytes.
int networkManagerThreads() {
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + QStringLiteral("/comm")));
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "QNetworkAccessM") {
            ++count;
        }
    }
    return count;
}

int leftAtApplicationEnd = -1;

// A thread that has left its event loop and told whoever waits for it still takes its last steps
// before it is gone from the process; it gets a few seconds for them. A thread still in its event
// loop stays.
void countLeftAtApplicationEnd() {
    const QDeadlineTimer deadline(5000);
    while ((leftAtApplicationEnd = networkManagerThreads()) > 0 && !deadline.hasExpired()) {
        QThread::msleep(10);
    }
}

// Plain sockets, so that the connections stay open until the application object is gone.
// Every connection's request head is read; the answer to "GET /users" is a head that announces
// a long body, then as much of it as the socket takes, never all; the others get none.
class LoopbackServer {
public:
    LoopbackServer() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            listen(listener_, 8) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackServer() {
        for (const Connection &connection : connections_) {
            close(connection.fd);
        }
        if (listener_ >= 0) {
            close(listener_);
        }
    }
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    // 0 when it could not listen.
    int port() const { return port_; }

    // Waits up to the timeout for something to do, does it, and returns how many request heads
    // have come in full.
    int serve(int timeoutMs) {
        std::vector<pollfd> watched{{listener_, POLLIN, 0}};
        for (const Connection &connection : connections_) {
            watched.push_back({connection.fd, POLLIN, 0});
        }
        poll(watched.data(), watched.size(), timeoutMs);
        while (true) {
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                break;
            }
            connections_.push_back({fd, {}, false});
        }
        int complete = 0;
        for (Connection &connection : connections_) {
            char buffer[4096];
            ssize_t count = 0;
            while ((count = read(connection.fd, buffer, sizeof buffer)) > 0) {
                connection.head.append(buffer, count);
            }
            if (connection.head.contains("\r\n\r\n")) {
                ++complete;
            }
        }
        stream();
        return complete;
    }

    // Writes more of the streamed answer, as much as its socket takes now.
    void stream() {
        for (Connection &connection : connections_) {
            if (!connection.head.startsWith("GET /users ") ||
                !connection.head.contains("\r\n\r\n")) {
                continue;
            }
            if (!connection.answered) {
                connection.answered = true;
                writeAll(connection.fd,
                         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                         "Content-Length: 1000000000\r\n\r\n[");
            }
            const QByteArray chunk(64 * 1024, ' ');
            // The session cuts off answers past 16 MiB; this stays below that.
            while (sent_ < 8 * 1024 * 1024 && writeAll(connection.fd, chunk)) {
                sent_ += chunk.size();
            }
        }
    }

private:
    struct Connection {
        int fd;
        QByteArray head;
        bool answered;
    };

    // False also when the socket took only part of it.
    static bool writeAll(int fd, const QByteArray &data) {
        return write(fd, data.constData(), data.size()) == data.size();
    }

    int listener_ = -1;
    int port_ = 0;
    std::vector<Connection> connections_;
    qint64 sent_ = 0;
};

}  // namespace

int main(int argc, char **argv) {
    LoopbackServer server;
    if (server.port() == 0) {
        std::fprintf(stderr, "network end probe: can't listen on the loopback\n");
        return 2;
    }
    int inFlight = 0;
    int threads = 0;
    {
        QCoreApplication app(argc, argv);
        // Added before any network manager is made: the routines run newest first, so this one
        // runs after any that ends a network manager.
        qAddPostRoutine(countLeftAtApplicationEnd);

        const QUrl base(QStringLiteral("http://127.0.0.1:%1/").arg(server.port()));
        HTTPSessionManager::create(base)->dataTask("GET", QStringLiteral("users"), std::nullopt,
                                                   nullptr, nullptr);
        UsageAnalytics::remoteConfiguration()->fetch(
            base.resolved(QUrl(QStringLiteral("config.json"))));
        const QDeadlineTimer deadline(30000);
        while (inFlight < 2 && !deadline.hasExpired()) {
            QCoreApplication::processEvents();
            inFlight = server.serve(10);
        }
        threads = networkManagerThreads();
        server.stream();
    }
    if (inFlight < 2 || threads < 2) {
        std::fprintf(stderr,
                     "network end probe: %d of 2 requests arrived, %d network manager threads\n",
                     inFlight, threads);
        return 2;
    }
    if (leftAtApplicationEnd != 0) {
        std::fprintf(stderr,
                     "network end probe: %d network manager threads still ran when the "
                     "application object cleared its instance\n",
                     leftAtApplicationEnd);
        return 1;
    }
    return 0;
}
