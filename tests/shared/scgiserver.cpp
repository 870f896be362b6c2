#include "scgiserver.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QQueue>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

namespace {

// The SCGI request in buffer, if all of it is there: "<length>:<pairs>," then the body.
bool takeRequest(QByteArray *buffer, ScgiServer::Request *request)
{
    const int colon = buffer->indexOf(':');
    if (colon <= 0)
        return false;
    const int length = buffer->left(colon).toInt();
    const int blockEnd = colon + 1 + length;
    if (buffer->size() <= blockEnd)
        return false;
    const QByteArray pairs = buffer->mid(colon + 1, length);
    QList<QByteArray> fields = pairs.split('\0');
    fields.removeLast(); // after the closing NUL
    ScgiServer::Request parsed;
    for (int i = 0; i + 1 < fields.size(); i += 2)
        parsed.headers.append({fields.at(i), fields.at(i + 1)});
    const int bodyLength = parsed.header("CONTENT_LENGTH").toInt();
    if (buffer->size() < blockEnd + 1 + bodyLength)
        return false;
    parsed.headerBlock = buffer->left(blockEnd + 1);
    parsed.body = buffer->mid(blockEnd + 1, bodyLength);
    *request = parsed;
    buffer->remove(0, blockEnd + 1 + bodyLength);
    return true;
}

} // namespace

class ScgiServer::Private
{
public:
    struct Connection
    {
        QPointer<QIODevice> socket;
        std::function<void()> close;
        QByteArray buffer;
        Response response;
        int sent = 0; // of response.bytes, then of repeat over and over
        bool answering = false;
    };

    void accept(QIODevice *socket, std::function<void()> close);
    void onReadyRead(Connection *connection);
    void pump(Connection *connection);

    ScgiServer *owner = nullptr;
    QTcpServer tcp;
    QLocalServer local;
    QTemporaryDir folder;
    Transport transport = Tcp;
    QQueue<Response> queue;
    QList<Connection *> connections;
};

ScgiServer::Response ScgiServer::Response::ok(const QByteArray &body)
{
    Response response;
    response.bytes = "Status: 200 OK\r\nContent-Type: text/xml\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    return response;
}

QByteArray ScgiServer::Request::header(const QByteArray &name) const
{
    for (const auto &pair : headers) {
        if (pair.first == name)
            return pair.second;
    }
    return QByteArray();
}

void ScgiServer::Private::accept(QIODevice *socket, std::function<void()> close)
{
    auto *connection = new Connection{socket, std::move(close), {}, {}, 0, false};
    connections.append(connection);
    QObject::connect(socket, &QIODevice::readyRead, owner,
                     [this, connection] { onReadyRead(connection); });
    // The client reads on: an endless response is topped up as it drains.
    QObject::connect(socket, &QIODevice::bytesWritten, owner, [this, connection] {
        if (connection->answering && connection->response.pieceSize == 0
            && !connection->response.repeat.isEmpty() && connection->socket->bytesToWrite() == 0)
            pump(connection);
    });
}

void ScgiServer::Private::onReadyRead(Connection *connection)
{
    connection->buffer.append(connection->socket->readAll());
    Request request;
    if (connection->answering || !takeRequest(&connection->buffer, &request))
        return;
    owner->requests.append(request);
    connection->response = queue.isEmpty() ? owner->defaultResponse : queue.dequeue();
    connection->answering = true;
    pump(connection);
}

// Sends the next piece of the response, or all of it at once; then ends as it says.
void ScgiServer::Private::pump(Connection *connection)
{
    if (!connection->socket)
        return;
    const Response &response = connection->response;
    const int total = int(response.bytes.size());
    QByteArray piece;
    if (connection->sent < total) {
        piece = response.bytes.mid(connection->sent,
                                   response.pieceSize > 0 ? response.pieceSize : -1);
    } else if (!response.repeat.isEmpty()) {
        const int at = (connection->sent - total) % int(response.repeat.size());
        piece = (response.repeat + response.repeat)
                    .mid(at,
                         response.pieceSize > 0 ? response.pieceSize : int(response.repeat.size()));
    } else {
        if (response.ending == Response::Close)
            connection->close();
        return;
    }
    connection->sent += int(piece.size());
    connection->socket->write(piece);
    if (response.pieceSize > 0)
        QTimer::singleShot(response.pieceDelayMs, connection->socket,
                           [this, connection] { pump(connection); });
    else if (response.repeat.isEmpty())
        pump(connection);
}

ScgiServer::ScgiServer(Transport transport, QObject *parent) : QObject(parent), d(new Private)
{
    d->owner = this;
    d->transport = transport;
    defaultResponse = Response::ok(QByteArray());
    if (transport == Tcp) {
        connect(&d->tcp, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = d->tcp.nextPendingConnection())
                d->accept(socket, [socket] { socket->disconnectFromHost(); });
        });
        d->tcp.listen(QHostAddress::LocalHost);
    } else {
        connect(&d->local, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *socket = d->local.nextPendingConnection())
                d->accept(socket, [socket] { socket->disconnectFromServer(); });
        });
        d->local.listen(d->folder.filePath(QStringLiteral("scgi.sock")));
    }
}

ScgiServer::~ScgiServer()
{
    qDeleteAll(d->connections);
    delete d;
}

bool ScgiServer::isListening() const
{
    return d->transport == Tcp ? d->tcp.isListening() : d->local.isListening();
}

quint16 ScgiServer::port() const
{
    return d->transport == Tcp ? d->tcp.serverPort() : 0;
}

QString ScgiServer::socketPath() const
{
    return d->transport == Tcp ? QString() : d->local.fullServerName();
}

QUrl ScgiServer::url(const QString &path) const
{
    QUrl url;
    url.setScheme(QStringLiteral("scgi"));
    if (d->transport == Tcp) {
        url.setHost(QStringLiteral("127.0.0.1"));
        url.setPort(port());
    } else {
        url.setHost(QStringLiteral("localhost"));
    }
    url.setPath(path);
    return url;
}

void ScgiServer::enqueue(const Response &response)
{
    d->queue.enqueue(response);
}

int ScgiServer::connectionCount() const
{
    return int(d->connections.size());
}
