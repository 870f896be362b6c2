#include "curlredirect_p.h"

#include "glossa.h"
#include "urltexts_p.h"

#include <QUrl>

namespace Tenvo::CurlTransfer {

namespace {

// The statuses that libcurl would follow, had it been asked to.
bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Scheme, host and port of a URL as libcurl reads it, so that what is checked is what
// libcurl will connect to.
struct Origin
{
    QByteArray scheme;
    QByteArray host;
    QByteArray port;
};

Origin originOf(const char *url)
{
    Origin origin;
    CURLU *parsed = curl_url();
    if (parsed && curl_url_set(parsed, CURLUPART_URL, url, 0) == CURLUE_OK) {
        const auto part = [parsed](CURLUPart which, unsigned int flags) {
            char *value = nullptr;
            if (curl_url_get(parsed, which, &value, flags) != CURLUE_OK)
                return QByteArray();
            const QByteArray copy = QByteArray(value).toLower();
            curl_free(value);
            return copy;
        };
        origin = {part(CURLUPART_SCHEME, 0), part(CURLUPART_HOST, 0),
                  part(CURLUPART_PORT, CURLU_DEFAULT_PORT)};
    }
    curl_url_cleanup(parsed);
    return origin;
}

// Redirects stay on the same host and port; the one move allowed is from http to https on
// the same host and port, or from port 80 to 443 (http://h to https://h). A POST body and
// credentials then never reach another process.
bool isAllowedRedirect(const Origin &from, const Origin &to)
{
    if (from.host.isEmpty() || from.host != to.host)
        return false;
    if (to.port == from.port)
        return to.scheme == from.scheme || (from.scheme == "http" && to.scheme == "https");
    return from.scheme == "http" && to.scheme == "https" && from.port == "80" && to.port == "443";
}

Redirect refused(int error, const QString &what)
{
    Redirect redirect;
    redirect.kind = Redirect::Refused;
    redirect.refusal = {error, what};
    return redirect;
}

} // namespace

Redirect redirectOf(CURL *easy, int status, const QByteArray &statusLine, int followed)
{
    char *redirectUrl = nullptr;
    char *current = nullptr;
    if (!isRedirectStatus(status) || curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &redirectUrl)
        || !redirectUrl || curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &current) || !current)
        return {};
    const QByteArray location(redirectUrl);
    const auto refusedAs = [&](const Glossa &text) {
        return refused(ErrorHttpStatus,
                       text.subs(statusText(status, statusLine))
                           .subs(shownUrl(QUrl::fromEncoded(location)))
                           .toString());
    };
    // "See other" asks for a GET, and a call has no GET form; following it with the POST
    // would send the call where the server did not ask for it.
    if (status == 303)
        // Translators: %1 is the status, such as "HTTP 303 See Other", %2 the URL that the
        // server gave.
        return refusedAs(
            glossd(ostrelTextDomain, "%1: not following a redirect that asks for a GET, %2"));
    const Origin from = originOf(current);
    const Origin to = originOf(location.constData());
    if (!isAllowedRedirect(from, to))
        // Translators: %1 is the status, such as "HTTP 301 Moved Permanently", %2 the URL
        // that the server gave.
        return refusedAs(
            glossd(ostrelTextDomain, "%1: not following the redirect to another server, %2"));
    if (followed >= maxRedirects)
        return refused(
            ErrorTransfer,
            glossd(ostrelTextDomain, "More than %1 redirects").subs(maxRedirects).toString());
    Redirect redirect;
    redirect.kind = Redirect::Follow;
    redirect.location = location;
    redirect.changesScheme = from.scheme != to.scheme;
    return redirect;
}

bool aimAt(CURLU *url, const QByteArray &location)
{
    return curl_url_set(url, CURLUPART_URL, location.constData(), 0) == CURLUE_OK
        && curl_url_set(url, CURLUPART_USER, nullptr, 0) == CURLUE_OK
        && curl_url_set(url, CURLUPART_PASSWORD, nullptr, 0) == CURLUE_OK
        && curl_url_set(url, CURLUPART_OPTIONS, nullptr, 0) == CURLUE_OK;
}

} // namespace Tenvo::CurlTransfer
