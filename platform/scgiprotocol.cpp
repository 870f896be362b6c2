#include "scgiprotocol_p.h"

#include <QtGlobal>

#include <cstring>
#include <utility>

namespace Tenvo::Scgi {

namespace {

// RFC 7230 token characters, which a header name is made of.
bool isTokenCharacter(char c)
{
    static const char separators[] = "\"(),/:;<=>?@[\\]{}";
    return c > ' ' && c < 127 && !std::strchr(separators, c);
}

bool isToken(const QByteArray &name)
{
    for (const char c : name) {
        if (!isTokenCharacter(c))
            return false;
    }
    return !name.isEmpty();
}

bool isDecimal(const QByteArray &text, int maxDigits)
{
    if (text.isEmpty() || text.size() > maxDigits)
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

bool isNamed(const QByteArray &name, const char *wanted)
{
    return qstricmp(name.constData(), wanted) == 0;
}

} // namespace

QByteArray requestHeaders(const QByteArray &requestUri, const QByteArray &contentType,
                          qint64 bodySize)
{
    QByteArray block;
    // A NUL would end the value early and shift every pair after it.
    const auto add = [&block](const char *name, QByteArray value) {
        block.append(name).append('\0').append(value.replace('\0', ' ')).append('\0');
    };
    add("CONTENT_LENGTH", QByteArray::number(bodySize));
    add("SCGI", "1");
    add("REQUEST_METHOD", "POST");
    add("REQUEST_URI", requestUri);
    add("CONTENT_TYPE", contentType);
    return QByteArray::number(block.size()).append(':').append(block).append(',');
}

ResponseReader::State ResponseReader::read(const char *bytes, int size, QByteArray *body)
{
    int at = 0;
    while (current == ReadingHeaders && at < size) {
        const auto *end = static_cast<const char *>(std::memchr(bytes + at, '\n', size - at));
        const int take = end ? int(end - bytes) + 1 - at : size - at;
        headerBytes += take;
        if (headerBytes > maxHeaderBlock || line.size() + take > maxHeaderLine + 2)
            return fail(HeadersTooLarge);
        line.append(bytes + at, take);
        at += take;
        if (!nameMayFollow())
            return fail(Malformed);
        if (!end)
            break;
        line.chop(line.endsWith("\r\n") ? 2 : 1);
        if (!takeLine(std::exchange(line, QByteArray())))
            return fail(Malformed);
        scanned = 0;
        nameDone = false;
    }
    if (current == ReadingBody && at < size)
        readBody(bytes + at, size - at, body);
    return current;
}

ResponseReader::State ResponseReader::close()
{
    if (current == ReadingHeaders || (current == ReadingBody && contentLength >= 0))
        current = Truncated;
    else if (current == ReadingBody)
        current = Complete;
    return current;
}

// Judges the header name as it arrives, so that garbage fails at once instead of when its
// line ends, if ever. Each byte is looked at once, however the line is split.
bool ResponseReader::nameMayFollow()
{
    for (; !nameDone && scanned < line.size(); ++scanned) {
        const char c = line.at(scanned);
        // A status line, a folded continuation, or the end of the name.
        const bool statusLine = c == '/' && firstLine && scanned == 4 && line.startsWith("HTTP");
        const bool continuation = (c == ' ' || c == '\t') && !firstLine && scanned == 0;
        if (statusLine || continuation || (c == ':' && scanned > 0))
            nameDone = true;
        else if (c == '\r' || c == '\n')
            return true; // the line's end, judged whole by takeLine()
        else if (!isTokenCharacter(c))
            return false;
    }
    return true;
}

bool ResponseReader::takeLine(QByteArray text)
{
    const bool first = std::exchange(firstLine, false);
    if (text.isEmpty()) {
        current = contentLength == 0 ? Complete : ReadingBody;
        return true;
    }
    // "HTTP/1.1 200 OK", as some servers answer even over SCGI.
    if (first && text.startsWith("HTTP/1.")) {
        const int space = text.indexOf(' ');
        return space == 8 && takeStatus(text.mid(space + 1));
    }
    // A folded continuation of the header before it, of no interest here.
    if (!first && (text.startsWith(' ') || text.startsWith('\t')))
        return true;
    const int colon = text.indexOf(':');
    const QByteArray name = text.left(colon);
    if (colon < 0 || !isToken(name))
        return false;
    const QByteArray value = text.mid(colon + 1).trimmed();
    if (isNamed(name, "Status"))
        return takeStatus(value);
    if (!isNamed(name, "Content-Length"))
        return true;
    // Two different lengths leave the end of the body in doubt.
    const qint64 length = isDecimal(value, 18) ? value.toLongLong() : -1;
    if (length < 0 || (contentLength >= 0 && length != contentLength))
        return false;
    contentLength = length;
    return true;
}

// "404 Not Found", or the code alone.
bool ResponseReader::takeStatus(const QByteArray &text)
{
    const QByteArray code = text.left(3);
    if (!isDecimal(code, 3) || code.at(0) == '0' || (text.size() > 3 && text.at(3) != ' '))
        return false;
    statusCode = code.toInt();
    reasonPhrase = text.mid(4).trimmed();
    return true;
}

ResponseReader::State ResponseReader::fail(State why)
{
    line.clear();
    return current = why;
}

void ResponseReader::readBody(const char *bytes, int size, QByteArray *body)
{
    const qint64 take = contentLength < 0 ? size : qMin<qint64>(size, contentLength - bodyRead);
    body->append(bytes, int(take));
    bodyRead += take;
    if (bodyRead == contentLength)
        current = Complete;
}

} // namespace Tenvo::Scgi
