#pragma once

#include <QDBusConnection>
#include <QString>

#include <memory>

#include "app/host/RecorderHost.h"

class MessagingCenter;

// The recorder host on the bus: owns the command center's name, hands its start and stop
// messages to the host and posts the host's notifications from the center's object. A thin
// forwarder; the behaviour is RecorderHost's. Main thread.
class HostChannel {
public:
    explicit HostChannel(QDBusConnection connection);
    ~HostChannel();
    HostChannel(const HostChannel &) = delete;
    HostChannel &operator=(const HostChannel &) = delete;

    // Starts serving. False, with the reason, when the bus is missing, belongs to another user
    // or another program serves the center already.
    bool serve(QString *error);

    const std::shared_ptr<RecorderHost> &host() const { return host_; }

private:
    QDBusConnection connection_;
    std::shared_ptr<RecorderHost> host_;
    std::unique_ptr<MessagingCenter> center_;
};
