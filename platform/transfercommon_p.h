#pragma once

// What the transports share: the limits a job reads from its metadata, and the texts of
// the outcomes that mean the same whichever transport ran the call, so that a fault reads
// alike over HTTP and SCGI. Not installed and not exported.

#include <QByteArray>
#include <QString>

class QUrl;

namespace Tenvo {

// Defaults, in seconds, when the metadata "ConnectTimeout" or "ResponseTimeout" is
// missing or not a positive number.
constexpr double defaultConnectTimeout = 30;
constexpr double defaultResponseTimeout = 300;

// Seconds, fractions allowed, to milliseconds; at most what an int of milliseconds holds.
// fallback where seconds is empty or not a positive number.
int timeoutMs(const QString &seconds, double fallback);

// Header values come from callers: a line break in one would smuggle in extra headers, and
// no other control character (VT, ESC, DEL, C1) belongs in a header either.
QByteArray headerValue(QString value);

// The longest path a Unix socket address holds (sun_path, less its closing NUL).
constexpr int maxUnixSocketPath = 107;
bool isUnixSocketPathTooLong(const QString &path);

// "HTTP 404 Not Found", from the code and the reason phrase.
QString statusReasonText(int status, const QByteArray &reason);
QString connectTimeoutText();
QString responseTimeoutText(int ms);
QString deadlineText(int ms);
QString responseTooLargeText(qint64 bound);
// Past libcurl's bounds on response headers, which SCGI's reader keeps too.
QString headersTooLargeText();
QString connectionDroppedText();
QString connectionRefusedText();
// A Unix socket that cannot be connected to, with the reason errnoValue gives.
QString unixSocketFailedText(const QString &path, int errnoValue);
QString unixSocketTooLongText(const QString &path);
// A text with the URL it concerns, never with its password (see shownUrl()), as
// printable() makes it.
QString withUrl(const QString &what, const QUrl &url);
// Texts carry what servers send (a reason phrase, a Location): their C0 controls but TAB,
// DEL and C1 controls become U+FFFD, so that none reaches a terminal as a command.
QString printable(QString text);

} // namespace Tenvo
