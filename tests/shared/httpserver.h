#pragma once

// Loopback servers for tests, in process and on 127.0.0.1 only.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QUrl>

class QSslCertificate;
class QSslKey;

// An HTTP/1.1 server on 127.0.0.1 and a free port. Each request gets the next queued
// response, or defaultResponse when the queue is empty; connections are kept alive.
// Every request is recorded with its exact bytes. It can demand Basic or Digest
// authentication and can serve TLS.
//
//     HttpServer server;
//     server.enqueue(HttpServer::Response::ok("<methodResponse>...</methodResponse>"));
//     ... post to server.url() ...
//     QTRY_COMPARE(server.requests.size(), 1);
//     QCOMPARE(server.requests.at(0).header("Content-Type"), QByteArray("text/xml"));
class HttpServer : public QObject
{
    Q_OBJECT
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Response
    {
        enum Ending {
            Complete,
            DropMidBody, // close after half of the body (as framed: Content-Length or chunks)
            CloseWithoutAnswer, // close as soon as the request is in
            NeverAnswer, // keep the connection open and say nothing
            Endless, // a chunked body that repeats body (not empty) while the client reads
        };

        int status = 200;
        QByteArray reason = "OK";
        Headers headers; // sent as given, before Content-Length or Transfer-Encoding
        QByteArray body;
        bool chunked = false; // Transfer-Encoding: chunked instead of Content-Length
        int pieceSize = 0; // > 0: the body goes out in writes (chunks) of this size ...
        int pieceDelayMs = 0; // ... with this pause before every write after the first
        int delayMs = 0; // pause before the response starts
        Ending ending = Complete;
        bool closeAfter = false; // "Connection: close", then close

        static Response ok(const QByteArray &body, const QByteArray &contentType = "text/xml");
        static Response error(int status, const QByteArray &reason);
    };

    struct Request
    {
        int connection = -1; // index of the TCP connection it came on, in accept order
        QByteArray method;
        QByteArray target;
        QByteArray version;
        Headers headers; // as received, in order
        QByteArray body;
        QByteArray raw; // the exact bytes: request line, headers and body

        // The first value of a header, the name compared without case; empty if absent.
        QByteArray header(const QByteArray &name) const;
        bool hasHeader(const QByteArray &name) const;
    };

    enum class AuthScheme { Basic, Digest };

    explicit HttpServer(QObject *parent = nullptr);
    ~HttpServer() override;

    bool isListening() const;
    quint16 port() const;
    // "http://127.0.0.1:<port><path>" ("https" once TLS is on), with "user:password" when given.
    QUrl url(const QString &path = QStringLiteral("/rpc"),
             const QString &userInfo = QString()) const;

    void enqueue(const Response &response);
    Response defaultResponse; // 200 with an empty text/xml body unless changed

    // From now on a request without valid credentials gets a 401 with one challenge per
    // offered scheme, in the given order; it consumes no queued response.
    void requireAuth(const QList<AuthScheme> &offered, const QString &user,
                     const QString &password);
    // Serves TLS with this certificate and key from now on; false if Qt has no TLS support.
    bool useTls(const QSslCertificate &certificate, const QSslKey &key);
    // With TLS on, serves plain HTTP too, on the same port, to connections that do not start
    // with a TLS handshake.
    void servePlainToo();

    // Every complete request, in arrival order (the 401 rounds included).
    QList<Request> requests;
    int connectionCount() const;

Q_SIGNALS:
    void requestReceived(const HttpServer::Request &request);

private:
    class Private;
    Private *const d;
};

// A port on 127.0.0.1 whose listen queue is kept full, so that TCP handshakes with it
// never complete: connecting to it times out.
class StalledPort
{
public:
    StalledPort();
    ~StalledPort();
    Q_DISABLE_COPY(StalledPort)

    bool isReady() const;
    QUrl url(const QString &path = QStringLiteral("/rpc")) const;

private:
    int listener = -1;
    int filler = -1;
    quint16 port = 0;
};

// A port on 127.0.0.1 on which nothing listens: connecting to it is refused.
QUrl refusingUrl(const QString &path = QStringLiteral("/rpc"));
