/*
 * Builds the mailto text by hand from the trimmed, percent-encoded recipients and the optional
 * subject and body fields, then parses it in strict mode. Blank recipients are skipped, so a list
 * of blanks gives "mailto:" followed directly by any query.
 */
#include "platform/qt/core/MailtoLink.h"

namespace MailtoLink {

QUrl make(const QStringList &recipients, const QString &subject, const QString &body) {
    QStringList to;
    for (const QString &recipient : recipients) {
        if (!recipient.trimmed().isEmpty()) {
            // Only "@" is left unencoded, so commas, "?" and "&" inside one entry are escaped and
            // cannot split it into more recipients or start the query.
            to << QString::fromLatin1(QUrl::toPercentEncoding(recipient.trimmed(), "@"));
        }
    }
    QStringList fields;
    if (!subject.isEmpty()) {
        fields << QStringLiteral("subject=") +
                      QString::fromLatin1(QUrl::toPercentEncoding(subject));
    }
    if (!body.isEmpty()) {
        fields << QStringLiteral("body=") + QString::fromLatin1(QUrl::toPercentEncoding(body));
    }
    QString text = QStringLiteral("mailto:") + to.join(QLatin1Char(','));
    if (!fields.isEmpty()) {
        text += QLatin1Char('?') + fields.join(QLatin1Char('&'));
    }
    return QUrl(text, QUrl::StrictMode);
}

}  // namespace MailtoLink
