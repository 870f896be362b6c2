#pragma once

// An SCGI server for tests, in process, on 127.0.0.1 or on a Unix socket in a temporary
// folder. Each request gets the next queued response, or defaultResponse when the queue
// is empty; every request is recorded with its header pairs and body. A response is sent
// as its exact bytes, so that a test can script anything a hostile server could send.
//
//     ScgiServer server;
//     server.enqueue(ScgiServer::Response::ok("<methodResponse>...</methodResponse>"));
//     ... post to server.url() ...
//     QTRY_COMPARE(server.requests.size(), 1);

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QUrl>

class ScgiServer : public QObject
{
    Q_OBJECT
public:
    enum Transport { Tcp, UnixSocket };

    struct Response
    {
        enum Ending {
            Close, // close once bytes (and repeat, if any) are out
            KeepOpen, // then keep the connection open and say nothing
        };

        QByteArray bytes; // sent as they are: status and headers, blank line, body
        QByteArray repeat; // if not empty, sent after bytes again and again while the client reads
        int pieceSize = 0; // > 0: everything goes out in writes of this size ...
        int pieceDelayMs = 0; // ... with this pause before every write after the first
        Ending ending = Close;

        // "Status: 200 OK", Content-Type and Content-Length, then body.
        static Response ok(const QByteArray &body);
    };

    struct Request
    {
        QList<QPair<QByteArray, QByteArray>> headers; // the netstring's pairs, in order
        QByteArray headerBlock; // the netstring exactly as received
        QByteArray body;

        // The value of a header pair; empty if absent.
        QByteArray header(const QByteArray &name) const;
    };

    explicit ScgiServer(Transport transport = Tcp, QObject *parent = nullptr);
    ~ScgiServer() override;

    bool isListening() const;
    quint16 port() const; // 0 on a Unix socket
    QString socketPath() const; // empty over TCP
    // "scgi://127.0.0.1:<port><path>", or "scgi://localhost<path>" on a Unix socket.
    QUrl url(const QString &path = QStringLiteral("/RPC2")) const;

    void enqueue(const Response &response);
    Response defaultResponse; // an empty 200 text/xml response unless changed

    QList<Request> requests;
    int connectionCount() const;

private:
    class Private;
    Private *const d;
};
