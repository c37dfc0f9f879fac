#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

#include "backend/BRJSONModel.h"
#include "backend/BRRestfulBase.h"
#include "backend/BRResultClass.h"

// What a request of BRRestfulBrumla reports, once: the task (none when nothing was sent), the
// result (a QVariant holding one record of the result class, a QList of them, or nothing), the
// answer's "meta" object when it has one, and the error.
using BRRestfulCompletion =
    std::function<void(const std::shared_ptr<HTTPDataTask> &task, const QVariant &result,
                       const std::optional<QJsonObject> &meta, const ErrorPtr &error)>;

// The backend client the application uses: one shared client, paths in which every "@" stands
// for the object id, records sent as JSON bodies, and the service's answer
// {"meta": {...}, "<name>": {...} or [...]} read into records of the result class.
//
// Threads: main thread only. The completion runs on the main thread, at most once per request
// and exactly once when given; a request without a path completes before the call returns,
// every other one later. Without a completion the request is still made.
class BRRestfulBrumla : public BRRestfulBase {
public:
    BRRestfulBrumla() = default;
    ~BRRestfulBrumla() override;

    // The shared client, made on the first call, which also switches every record class of
    // the process to snake_case JSON keys and the backend's date text.
    static std::shared_ptr<BRRestfulBrumla> def();

    using BRRestfulBase::GET;
    using BRRestfulBase::POST;

    // A null path is no path (error -101); a null id puts the empty text in place of "@".
    void GETInClass(const QString &path, const BRResultClass &resultClass,
                    BRRestfulCompletion complete);
    void GETByIdInClass(const QString &path, const QString &byId, const BRResultClass &resultClass,
                        BRRestfulCompletion complete);
    void GETParametersInClass(const QString &path, const std::optional<QJsonObject> &parameters,
                              const BRResultClass &resultClass, BRRestfulCompletion complete);
    void GETParametersByIdInClass(const QString &path, const std::optional<QJsonObject> &parameters,
                                  const QString &byId, const BRResultClass &resultClass,
                                  BRRestfulCompletion complete);

    // The model forms send the record exported to a JSON object; no record, no body.
    void POSTInClass(const QString &path, const BRResultClass &resultClass,
                     BRRestfulCompletion complete);
    void POSTModelInClass(const QString &path, const BRJSONModel *model,
                          const BRResultClass &resultClass, BRRestfulCompletion complete);
    void POSTParametersInClass(const QString &path, const std::optional<QJsonObject> &parameters,
                               const BRResultClass &resultClass, BRRestfulCompletion complete);
    void POSTModelByIdInClass(const QString &path, const BRJSONModel *model, const QString &byId,
                              const BRResultClass &resultClass, BRRestfulCompletion complete);
    void POSTParametersByIdInClass(const QString &path,
                                   const std::optional<QJsonObject> &parameters,
                                   const QString &byId, const BRResultClass &resultClass,
                                   BRRestfulCompletion complete);

    // Reads the answer into (result, meta, error) and calls the completion when given.
    void handleResponse(const QJsonValue &response, const std::shared_ptr<HTTPDataTask> &task,
                        const BRResultClass &resultClass,
                        const BRRestfulCompletion &complete) const;

    // The path with every "@" replaced by the id, percent-encoded as one path segment, or by
    // the empty text for a null id.
    static QString expandPath(const QString &path, const QString &byId);

private:
    static void unpackResponse(const QJsonValue &response,
                               const std::shared_ptr<HTTPDataTask> &task,
                               const BRResultClass &resultClass,
                               const BRRestfulCompletion &complete);
    void request(const QByteArray &method, const QString &path,
                 const std::optional<QJsonObject> &parameters, const QString &byId,
                 const BRResultClass &resultClass, BRRestfulCompletion complete);
};
