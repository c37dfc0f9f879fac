/*
 * Backend client built on the base HTTP client. Every GET and POST form ends in request, which
 * refuses a null path, puts the encoded id in place of "@" and sends through the base class.
 * Answers go to unpackResponse. It splits the service's envelope into the meta object and the one
 * data value, then imports that value into the result class as one record or as a list.
 */
#include "backend/BRRestfulBrumla.h"

#include <QJsonArray>
#include <QUrl>

#include "platform/qt/json/JSONKeyMapper.h"

namespace {

// Wraps one message in an error of the client's domain. The caller picks the key, so each call
// site must use the key the base header gives for its code.
ErrorPtr clientError(BRRestfulBase::ErrorCode code, const char *key, const QString &text) {
    return Error::make(BRRestfulBase::kErrorDomain, code, {{key, text.toStdString()}});
}

// A null model becomes std::nullopt, not an empty object, so nothing is exported and no parameters
// are passed on.
std::optional<QJsonObject> exported(const BRJSONModel *model) {
    if (model == nullptr) {
        return std::nullopt;
    }
    return model->toDictionary();
}

}  // namespace

BRRestfulBrumla::~BRRestfulBrumla() = default;

// The function-local static makes the client once; later calls return the same pointer. The two
// process-wide switches are made only on that first call, so record work done before anyone calls
// def() runs under the earlier key and date rules.
std::shared_ptr<BRRestfulBrumla> BRRestfulBrumla::def() {
    static std::shared_ptr<BRRestfulBrumla> shared;
    if (!shared) {
        shared = std::make_shared<BRRestfulBrumla>();
        JSONKeyMapper::useSnakeCaseKeys();
        BRJSONModel::installDateConversion();
    }
    return shared;
}

QString BRRestfulBrumla::expandPath(const QString &path, const QString &byId) {
    // An id is data, not a path: "/", "?", "#" and ".." in it must not change what is asked.
    const QString id =
        byId.isNull() ? QString() : QString::fromLatin1(QUrl::toPercentEncoding(byId));
    QString expanded = path;
    return expanded.replace(QLatin1Char('@'), id);
}

// This overload and the ones below only fill in defaults (no parameters, null id) and forward; the
// behaviour lives in request.
void BRRestfulBrumla::GETInClass(const QString &path, const BRResultClass &resultClass,
                                 BRRestfulCompletion complete) {
    GETParametersByIdInClass(path, std::nullopt, QString(), resultClass, std::move(complete));
}

void BRRestfulBrumla::GETByIdInClass(const QString &path, const QString &byId,
                                     const BRResultClass &resultClass,
                                     BRRestfulCompletion complete) {
    GETParametersByIdInClass(path, std::nullopt, byId, resultClass, std::move(complete));
}

void BRRestfulBrumla::GETParametersInClass(const QString &path,
                                           const std::optional<QJsonObject> &parameters,
                                           const BRResultClass &resultClass,
                                           BRRestfulCompletion complete) {
    GETParametersByIdInClass(path, parameters, QString(), resultClass, std::move(complete));
}

void BRRestfulBrumla::GETParametersByIdInClass(const QString &path,
                                               const std::optional<QJsonObject> &parameters,
                                               const QString &byId,
                                               const BRResultClass &resultClass,
                                               BRRestfulCompletion complete) {
    request("GET", path, parameters, byId, resultClass, std::move(complete));
}

void BRRestfulBrumla::POSTInClass(const QString &path, const BRResultClass &resultClass,
                                  BRRestfulCompletion complete) {
    POSTParametersByIdInClass(path, std::nullopt, QString(), resultClass, std::move(complete));
}

void BRRestfulBrumla::POSTModelInClass(const QString &path, const BRJSONModel *model,
                                       const BRResultClass &resultClass,
                                       BRRestfulCompletion complete) {
    POSTParametersByIdInClass(path, exported(model), QString(), resultClass, std::move(complete));
}

void BRRestfulBrumla::POSTParametersInClass(const QString &path,
                                            const std::optional<QJsonObject> &parameters,
                                            const BRResultClass &resultClass,
                                            BRRestfulCompletion complete) {
    POSTParametersByIdInClass(path, parameters, QString(), resultClass, std::move(complete));
}

void BRRestfulBrumla::POSTModelByIdInClass(const QString &path, const BRJSONModel *model,
                                           const QString &byId, const BRResultClass &resultClass,
                                           BRRestfulCompletion complete) {
    POSTParametersByIdInClass(path, exported(model), byId, resultClass, std::move(complete));
}

void BRRestfulBrumla::POSTParametersByIdInClass(const QString &path,
                                                const std::optional<QJsonObject> &parameters,
                                                const QString &byId,
                                                const BRResultClass &resultClass,
                                                BRRestfulCompletion complete) {
    request("POST", path, parameters, byId, resultClass, std::move(complete));
}

void BRRestfulBrumla::request(const QByteArray &method, const QString &path,
                              const std::optional<QJsonObject> &parameters, const QString &byId,
                              const BRResultClass &resultClass, BRRestfulCompletion complete) {
    // Only a null QString is refused; an empty but non-null path "" goes on to the base client.
    if (path.isNull()) {
        if (complete) {
            complete(
                nullptr, QVariant(), std::nullopt,
                clientError(kInvalidParameters, "Error", QStringLiteral("Invalid parameters")));
        }
        return;
    }
    // The answer may arrive after this client is gone; reading it needs no client state.
    auto onSuccess = [resultClass, complete](const std::shared_ptr<HTTPDataTask> &task,
                                             const QJsonValue &response) {
        unpackResponse(response, task, resultClass, complete);
    };
    // A failure from the base client passes its task and error through unchanged, with no result
    // and no meta.
    auto onFailure = [complete](const std::shared_ptr<HTTPDataTask> &task, const ErrorPtr &error) {
        if (complete) {
            complete(task, QVariant(), std::nullopt, error);
        }
    };
    const QString expanded = expandPath(path, byId);
    // Any method other than "GET" is sent as POST. The task the base returns is dropped here, so
    // these overloads give callers nothing to cancel.
    if (method == "GET") {
        GET(expanded, parameters, std::move(onSuccess), std::move(onFailure));
    } else {
        POST(expanded, parameters, std::move(onSuccess), std::move(onFailure));
    }
}

void BRRestfulBrumla::handleResponse(const QJsonValue &response,
                                     const std::shared_ptr<HTTPDataTask> &task,
                                     const BRResultClass &resultClass,
                                     const BRRestfulCompletion &complete) const {
    // Same reading the callbacks use, for a caller that already holds an answer.
    unpackResponse(response, task, resultClass, complete);
}

void BRRestfulBrumla::unpackResponse(const QJsonValue &response,
                                     const std::shared_ptr<HTTPDataTask> &task,
                                     const BRResultClass &resultClass,
                                     const BRRestfulCompletion &complete) {
    QVariant result;
    std::optional<QJsonObject> meta;
    ErrorPtr error;
    // A default-made result class skips reading entirely. The completion then gets no result and
    // no error, and also no meta even when the answer carries one.
    if (resultClass.isNone()) {
        // Nothing to read into.
    } else if (!resultClass.isRecordClass()) {
        // A named class that is not a record class has no import functions, so it fails with -102
        // before the answer is looked at.
        error = clientError(kInvalidClassType, "error",
                            QStringLiteral("Invalid class type: %1").arg(resultClass.name()));
    } else if (response.isObject()) {
        const QJsonObject envelope = response.toObject();
        std::optional<QJsonValue> data;
        // QJsonObject iterates keys in sorted order, so with several non-meta keys the
        // alphabetically first one is taken as data. For example,
        // {"meta":{"total":3},"users":[...]} sets meta and takes the array. A "meta" that is not
        // an object is dropped, not used as data.
        for (auto it = envelope.begin(); it != envelope.end(); ++it) {
            if (it.key() == QLatin1String("meta")) {
                if (it.value().isObject()) {
                    meta = it.value().toObject();
                }
            } else if (!data) {
                data = it.value();
            }
        }
        // An object gives one record and an array gives a list. An answer holding only "meta", or
        // a data value that is a scalar such as a string, ends in -103.
        if (data && data->isObject()) {
            result = resultClass.importOne(data->toObject(), &error);
        } else if (data && data->isArray()) {
            result = resultClass.importList(data->toArray(), &error);
        } else {
            error =
                clientError(kInvalidResponseData, "error", QStringLiteral("Invalid response data"));
        }
    }
    // A null completion is allowed; the answer is then read and thrown away.
    if (complete) {
        complete(task, result, meta, error);
    }
}
