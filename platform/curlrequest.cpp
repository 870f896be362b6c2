#include "curlrequest_p.h"

#include "glossa.h"
#include "urltexts_p.h"

#include <QFile>
#include <QNetworkProxy>
#include <QUrl>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace Tenvo::CurlTransfer::Request {

namespace {

// libcurl's own default.
constexpr long defaultCaCacheSeconds = 24 * 60 * 60;

// An empty "Expect:" stops libcurl from waiting for "100 Continue" on large bodies.
// Accept-Encoding and User-Agent go in as lines of their own, which libcurl copies as they
// are and then leaves out its own: it would format both anew for every request through its
// printf (measured, the lines cost about 2,000 instructions less per call). The job
// decodes the response itself (bodydecoder_p.h).
curl_slist *headerLines(const QString &contentType, const QString &userAgent,
                        const RawHeaders &rawHeaders)
{
    curl_slist *lines = curl_slist_append(nullptr, "Expect:");
    lines = curl_slist_append(lines, "Accept-Encoding: gzip, deflate");
    if (!contentType.isEmpty()) {
        const bool wholeLine
            = contentType.startsWith(QLatin1String("content-type:"), Qt::CaseInsensitive);
        const QByteArray line = headerValue(contentType);
        lines = curl_slist_append(lines, (wholeLine ? line : "Content-Type: " + line).constData());
    }
    if (!userAgent.isEmpty())
        lines = curl_slist_append(lines, ("User-Agent: " + headerValue(userAgent)).constData());
    for (const auto &[name, value] : rawHeaders) {
        // "Name;" is how libcurl is told to send a header without a value.
        if (name.compare("Cookie", Qt::CaseInsensitive) != 0)
            lines = curl_slist_append(
                lines, (value.isEmpty() ? name + ';' : name + ": " + value).constData());
    }
    return lines;
}

// A line break or NUL in a user name or password would end up raw in a header.
bool hasControlBreak(const QString &credential)
{
    return credential.contains(QLatin1Char('\r')) || credential.contains(QLatin1Char('\n'))
        || credential.contains(QChar(0));
}

CURLcode onSslContext(CURL *, void *context, void *pem)
{
    const QByteArray &cas = *static_cast<const QByteArray *>(pem);
    X509_STORE *store = SSL_CTX_get_cert_store(static_cast<SSL_CTX *>(context));
    BIO *input = BIO_new_mem_buf(cas.constData(), cas.size());
    while (X509 *certificate = PEM_read_bio_X509(input, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, certificate);
        X509_free(certificate);
    }
    BIO_free(input);
    // The end of the PEM data leaves an error behind that is none.
    ERR_clear_error();
    return CURLE_OK;
}

} // namespace

Outcome refusal(const QUrl &url)
{
    if (!url.isValid() || url.isRelative())
        return {ErrorMalformedUrl, malformedUrlText(url)};
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return {ErrorUnsupportedProtocol,
                glossd(ostrelTextDomain,
                       "Unsupported protocol \"%1\": only http, https and scgi are supported")
                    .subs(scheme)
                    .toString()};
    if (url.host().isEmpty())
        return {ErrorMalformedUrl, malformedUrlText(url)};
    if (hasControlBreak(url.userName(QUrl::FullyDecoded))
        || hasControlBreak(url.password(QUrl::FullyDecoded)))
        return {ErrorMalformedUrl,
                glossd(ostrelTextDomain, "Malformed URL: a line break or NUL in the credentials")
                    .toString()};
    return {};
}

bool setCommonOptions(CURL *easy)
{
    const auto set = [easy](CURLoption option, auto value) {
        return curl_easy_setopt(easy, option, value) == CURLE_OK;
    };
    // Redirects are followed by the job (see curlredirect_p.h), never by libcurl.
    return set(CURLOPT_NOSIGNAL, 1L) && set(CURLOPT_PROTOCOLS_STR, "http,https")
        && set(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1)) && set(CURLOPT_FOLLOWLOCATION, 0L)
        && set(CURLOPT_POST, 1L) && set(CURLOPT_HTTP_CONTENT_DECODING, 0L)
        && set(CURLOPT_SSL_VERIFYPEER, 1L) && set(CURLOPT_SSL_VERIFYHOST, 2L)
        && set(CURLOPT_HEADEROPT, long(CURLHEADER_SEPARATE));
}

bool setHeaders(Driver::Handle &handle, const QString &contentType, const QString &userAgent,
                const RawHeaders &rawHeaders)
{
    if (!handle.headers || contentType != handle.contentType || userAgent != handle.userAgent
        || rawHeaders != handle.rawHeaders) {
        curl_slist_free_all(handle.headers);
        handle.headers = headerLines(contentType, userAgent, rawHeaders);
        handle.contentType = contentType;
        handle.userAgent = userAgent;
        handle.rawHeaders = rawHeaders;
    }
    return handle.headers
        && curl_easy_setopt(handle.easy, CURLOPT_HTTPHEADER, handle.headers) == CURLE_OK;
}

QString handleKey(const QString &server, const RawHeaders &rawHeaders,
                  const QString &unixSocketPath)
{
    if (rawHeaders.isEmpty() && unixSocketPath.isEmpty())
        return server;
    QString key = server;
    for (const auto &[name, value] : rawHeaders)
        key += QLatin1Char('\n') + QString::fromLatin1(name.toLower()) + QLatin1Char(':')
            + QString::fromLatin1(value);
    if (!unixSocketPath.isEmpty())
        key += QLatin1String("\nunix socket:") + unixSocketPath;
    return key;
}

bool setUnixSocket(CURL *easy, const QString &path)
{
    return curl_easy_setopt(easy, CURLOPT_UNIX_SOCKET_PATH,
                            path.isEmpty() ? nullptr : QFile::encodeName(path).constData())
        == CURLE_OK;
}

bool isDigestOnly(const QString &wwwAuthenticate)
{
    return wwwAuthenticate.trimmed().compare(QLatin1String("Digest"), Qt::CaseInsensitive) == 0;
}

// Naming more than one scheme makes libcurl wait for the server's challenge before it
// sends credentials; Digest alone never sends the password in clear. Where the server has
// asked for Basic alone before, the credentials go with the first request, instead of
// after a refused one (which costs a second connection with servers that close after a
// 401).
long authSchemes(bool digestOnly, bool takesBasic)
{
    return digestOnly ? CURLAUTH_DIGEST
        : takesBasic  ? CURLAUTH_BASIC
                      : CURLAUTH_BASIC | CURLAUTH_DIGEST;
}

// Credentials go to libcurl separately, never as part of the URL.
bool setCredentials(CURL *easy, const QUrl &url, long schemes)
{
    const auto set = [easy](CURLoption option, auto value) {
        return curl_easy_setopt(easy, option, value) == CURLE_OK;
    };
    return set(CURLOPT_USERNAME, url.userName(QUrl::FullyDecoded).toUtf8().constData())
        && set(CURLOPT_PASSWORD, url.password(QUrl::FullyDecoded).toUtf8().constData())
        && set(CURLOPT_HTTPAUTH, schemes);
}

bool clearCredentials(CURL *easy)
{
    return curl_easy_setopt(easy, CURLOPT_USERNAME, nullptr) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_PASSWORD, nullptr) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC)) == CURLE_OK;
}

// libcurl's cookie engine stays off: it would keep the cookies in the handle, which serves
// other clients later. This line is the one Cookie header.
bool setCookieLine(CURL *easy, const QByteArray &line)
{
    return curl_easy_setopt(easy, CURLOPT_COOKIE, line.isEmpty() ? nullptr : line.constData())
        == CURLE_OK;
}

void noteBasic(Driver *driver, const QString &server, CURL *easy, CURLcode code, int status)
{
    long offered = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTPAUTH_AVAIL, &offered);
    if (code == CURLE_OK && status / 100 == 2 && (offered & CURLAUTH_BASIC)
        && !(offered & CURLAUTH_DIGEST))
        driver->noteBasic(server, true);
    else if (status == 401)
        driver->noteBasic(server, false);
}

// The proxy is the application's Qt setting; libcurl must not pick one from the
// environment, so "no proxy" is said explicitly.
void setProxy(CURL *easy, const QUrl &url, bool loopback)
{
    if (loopback) {
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        return;
    }
    const QNetworkProxy proxy
        = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url)).value(0);
    QUrl proxyUrl;
    switch (proxy.type()) {
    case QNetworkProxy::HttpProxy:
    case QNetworkProxy::HttpCachingProxy:
        proxyUrl.setScheme(QStringLiteral("http"));
        break;
    case QNetworkProxy::Socks5Proxy:
        proxyUrl.setScheme(QStringLiteral("socks5h"));
        break;
    default:
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        return;
    }
    proxyUrl.setHost(proxy.hostName());
    proxyUrl.setPort(proxy.port());
    curl_easy_setopt(easy, CURLOPT_PROXY, proxyUrl.toEncoded().constData());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    // Set or cleared each time: a kept handle may have served a proxy with other credentials.
    const bool login = !proxy.user().isEmpty();
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME,
                     login ? proxy.user().toUtf8().constData() : nullptr);
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD,
                     login ? proxy.password().toUtf8().constData() : nullptr);
    curl_easy_setopt(easy, CURLOPT_PROXYAUTH,
                     login ? CURLAUTH_BASIC | CURLAUTH_DIGEST : CURLAUTH_NONE);
}

// The system's bundle stays; the application's own CAs are added to the store that
// libcurl has filled from it. Every option is set or cleared each time, as a kept handle
// may still point at an earlier job's CAs.
void setTrust(CURL *easy, const QByteArray &pem, bool untrustedSessions, bool freshConnection)
{
    const bool adding = !pem.isEmpty();
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, adding ? &onSslContext : nullptr);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, adding ? &pem : nullptr);
#if LIBCURL_VERSION_NUM >= 0x075700
    // libcurl may keep the store it filled in the multi handle, for a day, and give that
    // same store to later TLS contexts. The CAs added here must not go into a store that
    // outlives the application's trust in them: the multi handle is replaced after a change
    // only once no transfer runs.
    curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, adding ? 0L : defaultCaCacheSeconds);
#endif
    curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, untrustedSessions ? 0L : 1L);
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, freshConnection ? 1L : 0L);
}

} // namespace Tenvo::CurlTransfer::Request
