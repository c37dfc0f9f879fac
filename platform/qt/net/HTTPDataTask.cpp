/*
 * Cancels through a guarded reply, doing nothing once the reply is gone.
 */
#include "platform/qt/net/HTTPDataTask.h"

#include <QNetworkReply>

void HTTPDataTask::cancel() {
    if (reply_) {
        reply_->abort();
    }
}

void HTTPDataTask::setReply(QNetworkReply *reply) {
    reply_ = reply;
}
