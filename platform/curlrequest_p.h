#pragma once

// The request of one transfer as libcurl is told it: the URL checks made before a handle
// is taken, the options every transfer shares, the header lines, the timeouts from the job
// metadata, the authentication schemes and credentials (and which servers take Basic at
// once), the proxy from Qt's settings, and the application's CAs added to libcurl's trust.
// It promises that each option it touches is set or cleared every time, because kept
// handles are not reset. It knows nothing of the job that runs the transfer.

#include "curldriver_p.h"
#include "curloutcome_p.h"

#include <curl/curl.h>

#include <QByteArray>
#include <QString>

class QUrl;

namespace Tenvo::CurlTransfer::Request {

// Why url cannot be requested at all; NoError if it can.
Outcome refusal(const QUrl &url);
// The options that are the same for every transfer; a handle kept for the same server has
// them still.
bool setCommonOptions(CURL *easy);
// Gives handle the header lines for these metadata values and the raw headers (but their
// Cookie, which goes with the cookie line), made anew only where they differ from the last
// transfer's. They go to the server only, never into a proxy's CONNECT.
bool setHeaders(Driver::Handle &handle, const QString &contentType, const QString &userAgent,
                const RawHeaders &rawHeaders);
// What kept handles and the servers that take Basic are kept for: server, the raw
// headers, as a session or token header may stand for another user, and the Unix socket,
// behind which another server may answer to the same URL.
QString handleKey(const QString &server, const RawHeaders &rawHeaders,
                  const QString &unixSocketPath);
// Connects to the Unix socket at path instead of the URL's host and port; an empty path
// clears it.
bool setUnixSocket(CURL *easy, const QString &path);

// The schemes libcurl may answer with, for the metadata "WWW-Authenticate:" and whether
// the server has let its user in on Basic alone before.
bool isDigestOnly(const QString &wwwAuthenticate);
long authSchemes(bool digestOnly, bool takesBasic);
bool setCredentials(CURL *easy, const QUrl &url, long schemes);
// For a transfer that sends no credentials of the URL: a kept handle may hold a user.
bool clearCredentials(CURL *easy);
// The Cookie line of a request, or none for an empty line.
bool setCookieLine(CURL *easy, const QByteArray &line);
// Remembers, after a transfer with credentials that Basic may carry, whether the server
// let them in on Basic alone, and forgets it when it refuses them.
void noteBasic(Driver *driver, const QString &server, CURL *easy, CURLcode code, int status);

// The proxy of the application's Qt setting for url; none for a loopback host.
void setProxy(CURL *easy, const QUrl &url, bool loopback);
// Adds the CAs in pem (which must outlive the transfer) to the system's trust just before
// each TLS connection is set up; empty adds none. untrustedSessions: the handle's TLS
// sessions were made under an earlier trust and are neither resumed nor added to;
// freshConnection: no kept connection serves the transfer.
void setTrust(CURL *easy, const QByteArray &pem, bool untrustedSessions, bool freshConnection);

} // namespace Tenvo::CurlTransfer::Request
