#pragma once

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

// A virtual display of a test's own (scripts/virtual-display), which the test can end under what
// uses it. Needs PIVORA_SOURCE_DIR.
class OwnDisplay {
public:
    explicit OwnDisplay(const QString &folder) : folder_(folder) {}
    ~OwnDisplay() { stop(); }
    OwnDisplay(const OwnDisplay &) = delete;
    OwnDisplay &operator=(const OwnDisplay &) = delete;

    // Its name, empty when it did not start.
    QString start(const QString &size = QStringLiteral("320x240x24")) {
        if (QProcess::execute(script(), {QStringLiteral("start"), folder_, size}) != 0) {
            return {};
        }
        QFile env(folder_ + QStringLiteral("/display.env"));
        if (!env.open(QIODevice::ReadOnly)) {
            return {};
        }
        for (const QByteArray &line : env.readAll().split('\n')) {
            if (line.startsWith("DISPLAY=")) {
                return QString::fromUtf8(line.mid(8));
            }
        }
        return {};
    }
    void stop() { QProcess::execute(script(), {QStringLiteral("stop"), folder_}); }

private:
    static QString script() { return QStringLiteral(PIVORA_SOURCE_DIR "/scripts/virtual-display"); }

    QString folder_;
};
