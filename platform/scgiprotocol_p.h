#pragma once

// The SCGI wire format: the request's netstring header block, and a lenient reader of the
// response (an optional "HTTP/1.x" status line or "Status:" header, headers in any order
// with CRLF or LF line ends, a blank line, then the body up to Content-Length or the close).
// It promises that the headers it holds stay within the bounds libcurl puts on HTTP
// response headers, and that it reads any bytes without fault. It knows nothing of sockets
// or jobs.

#include <QByteArray>

namespace Tenvo::Scgi {

// libcurl's bounds on HTTP response headers: one line, and all of a response's lines (the
// texts of transfercommon_p.h name them).
constexpr int maxHeaderLine = 100 * 1024;
constexpr int maxHeaderBlock = 300 * 1024;

// The header block of a POST of bodySize bytes to requestUri, the body to follow it.
QByteArray requestHeaders(const QByteArray &requestUri, const QByteArray &contentType,
                          qint64 bodySize);

class ResponseReader
{
public:
    enum State {
        ReadingHeaders,
        ReadingBody,
        Complete, // the body ran to its Content-Length, or to the close
        Malformed, // a line that is no header, or a status or length that is no number
        HeadersTooLarge,
        Truncated, // the close came before the headers ended or the body was whole
    };

    // Reads the next bytes from the server; the body's bytes among them are appended to
    // body, none past Content-Length. Does nothing once the response has ended.
    State read(const char *bytes, int size, QByteArray *body);
    // The server has closed the connection.
    State close();

    State state() const { return current; }
    // 200 unless the response gave a status.
    int status() const { return statusCode; }
    QByteArray reason() const { return reasonPhrase; }
    // The body's announced length; -1 if it runs to the close.
    qint64 announcedLength() const { return contentLength; }

private:
    bool nameMayFollow();
    bool takeLine(QByteArray line);
    bool takeStatus(const QByteArray &text);
    State fail(State why);
    void readBody(const char *bytes, int size, QByteArray *body);

    State current = ReadingHeaders;
    QByteArray line; // the header line not yet ended
    int scanned = 0; // bytes of line whose place in a header name has been checked
    bool nameDone = false; // line is past its header name
    int headerBytes = 0;
    bool firstLine = true;
    int statusCode = 200;
    QByteArray reasonPhrase = "OK";
    qint64 contentLength = -1; // -1: up to the close
    qint64 bodyRead = 0;
};

} // namespace Tenvo::Scgi
