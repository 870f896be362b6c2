#include "curltrace_p.h"

#include <QRegularExpression>

#include <iterator>

namespace Tenvo::CurlTransfer::Trace {
namespace {

const QByteArray mask = QByteArrayLiteral("***");

// A header line whose value is a credential: its name, and for the authorization headers the
// scheme, which tells a Basic round from a Digest one and gives nothing away.
const QRegularExpression
    secretHeader(QStringLiteral("^((?:proxy-)?authorization:[ \\t]*(?:[A-Za-z0-9_-]+[ \\t]+)?"
                                "|(?:set-)?cookie:[ \\t]*)[^\\r\\n]*"),
                 QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
// The password in the user info of a URL: scheme://user:password@
const QRegularExpression urlPassword(QStringLiteral("(//[^/?#@\\s:]*:)[^/?#@\\s]*(@)"));

// text with each match of pattern as its first and second group around the mask.
QString replaced(const QString &text, const QRegularExpression &pattern)
{
    QString out;
    int from = 0;
    auto matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        out += QStringView(text).mid(from, match.capturedStart() - from);
        out += match.captured(1) + QLatin1String(mask) + match.captured(2);
        from = match.capturedEnd();
    }
    out += QStringView(text).mid(from);
    return out;
}

// Whether a piece of kind belongs to the event last: libcurl hands a header block and a body
// over in pieces, and a response's headers end with an empty line.
bool continues(const Event &last, TraceKind kind)
{
    if (last.kind != kind)
        return false;
    if (kind == RequestBody)
        return true;
    return kind == ResponseHeaders && !last.text.endsWith("\r\n\r\n") && !last.text.endsWith("\n\n")
        && last.text != "\r\n" && last.text != "\n";
}

} // namespace

void setUp(CURL *easy, curl_debug_callback callback, void *data)
{
    curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, data ? callback : nullptr);
    curl_easy_setopt(easy, CURLOPT_DEBUGDATA, data);
    curl_easy_setopt(easy, CURLOPT_VERBOSE, data ? 1L : 0L);
}

QByteArray masked(const QByteArray &text)
{
    // Latin-1 keeps every byte, so that text of any encoding comes back as it was.
    return replaced(replaced(QString::fromLatin1(text), secretHeader), urlPassword).toLatin1();
}

void add(std::vector<Event> &events, curl_infotype type, const char *data, size_t size)
{
    TraceKind kind;
    switch (type) {
    case CURLINFO_TEXT:
        kind = TransportText;
        break;
    case CURLINFO_HEADER_OUT:
        kind = RequestHeaders;
        break;
    case CURLINFO_DATA_OUT:
        kind = RequestBody;
        break;
    case CURLINFO_HEADER_IN:
        kind = ResponseHeaders;
        break;
    default:
        return;
    }
    const QByteArray piece(data, int(size));
    // A body is as sent; a header block is masked line by line as it grows.
    const QByteArray shown = kind == RequestBody ? piece : masked(piece);
    // libcurl's texts may come between the pieces of one block.
    auto last = events.rbegin();
    while (kind != TransportText && last != events.rend() && last->kind == TransportText)
        ++last;
    if (last != events.rend() && continues(*last, kind))
        last->text += shown;
    else
        events.push_back({kind, shown});
}

std::vector<Event> takeComplete(std::vector<Event> &events, qint64 bodySize)
{
    auto end = events.end();
    if (bodySize >= 0) {
        auto last = events.rbegin();
        while (last != events.rend() && last->kind == TransportText)
            ++last;
        if (last != events.rend() && last->kind == RequestBody && last->text.size() < bodySize)
            end = std::prev(last.base());
    }
    std::vector<Event> complete(std::make_move_iterator(events.begin()),
                                std::make_move_iterator(end));
    events.erase(events.begin(), end);
    return complete;
}

} // namespace Tenvo::CurlTransfer::Trace
