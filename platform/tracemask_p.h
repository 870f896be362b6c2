#pragma once

// The masking of the trace that every transport applies to the headers and texts it
// reports (TransferJob::traced), so that no credential leaves the platform in one.

#include <QByteArray>

namespace Tenvo {

// text with the credentials it may hold replaced by "***": the values of the header lines
// Authorization and Proxy-Authorization (after a scheme that libcurl sends, which tells a
// Basic round from a Digest one), Cookie and Set-Cookie, and the password of any URL in it.
QByteArray maskedCredentials(const QByteArray &text);

} // namespace Tenvo
