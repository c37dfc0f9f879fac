#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// "mailto:" links for the desktop's mail program, opened through QDesktopServices.
namespace MailtoLink {

// "mailto:<recipients>?subject=...&body=...": recipients joined by commas, each part
// percent-encoded so that no text can add a header or a recipient; empty parts are left out.
QUrl make(const QStringList &recipients, const QString &subject, const QString &body);

}  // namespace MailtoLink
