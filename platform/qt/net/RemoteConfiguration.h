#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// The remote configuration: a JSON object whose members are texts (numbers and booleans are
// taken as their text), fetched from an address. Its parameters read as absent until a document
// has arrived; a later document replaces the whole set, a failed fetch keeps the last one.
//
// Only addresses that PrivateConfigFile::isAllowedServiceUrl takes are fetched, redirects
// included; the document may be 64 KiB at most. Main thread: fetch() returns at once and the
// document arrives on a later turn of the event loop.
class RemoteConfiguration : public QObject {
    Q_OBJECT

public:
    explicit RemoteConfiguration(QObject *parent = nullptr);
    ~RemoteConfiguration() override;

    // Fetches the document, replacing a fetch under way. finished() follows, also for a refused
    // address (then on the next turn of the event loop).
    void fetch(const QUrl &address);
    bool isFetching() const { return !reply_.isNull(); }

    // The parameter's text; a null text when absent.
    QString value(const QString &key) const { return parameters_.value(key); }
    const QHash<QString, QString> &parameters() const { return parameters_; }
    // Sets the parameters as if a document holding them had arrived.
    void setParameters(QHash<QString, QString> parameters) { parameters_ = std::move(parameters); }

signals:
    // After each fetch: whether a document arrived and replaced the parameters.
    void finished(bool arrived);

private:
    void handleReply(QNetworkReply *reply);

    QNetworkAccessManager *network_;
    QPointer<QNetworkReply> reply_;
    QHash<QString, QString> parameters_;
};
