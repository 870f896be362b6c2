/*
 * Runs an HTTP server on a loopback port that answers with responses set up beforehand, over plain
 * TCP, TLS or both, optionally behind Basic or Digest authentication. A new connection goes from
 * the listener to accept(), and its bytes through readRequests() and takeRequest() to answer(),
 * which picks a response for send() to write out. finishAnswer() then closes the connection or
 * returns to readRequests(), so each connection serves one request at a time. All of this runs on
 * the event loop of the server's thread, with timers for the delays. The rest provides ports that
 * fail in set ways: one where connecting stalls and one where it is refused.
 */
#include "httpserver.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QQueue>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace {

// Sent in the challenges and hashed again in authorized(), so both must use this one value.
const QByteArray realm = "ostrel-test";

QByteArray md5Hex(const QByteArray &text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

// The parameters of a "Digest k=v, k="v", ..." header value.
QHash<QByteArray, QByteArray> digestParameters(const QByteArray &value)
{
    QHash<QByteArray, QByteArray> parameters;
    // A value may be quoted or bare: from username="a b", qop=auth come the pairs username -> a b
    // and qop -> auth. Group 2 holds the quoted form, group 3 the bare one.
    static const QRegularExpression pair(QStringLiteral("(\\w+)=(?:\"([^\"]*)\"|([^,\\s]*))"));
    auto matches = pair.globalMatch(QString::fromLatin1(value.mid(int(qstrlen("Digest ")))));
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        parameters.insert(
            match.captured(1).toLatin1().toLower(),
            (match.capturedLength(2) ? match.captured(2) : match.captured(3)).toLatin1());
    }
    return parameters;
}

// Decides for each incoming descriptor whether a plain or a TLS socket serves it. The flags are
// read as a connection arrives, so a change affects later connections only.
class Listener : public QTcpServer
{
public:
    QSslCertificate certificate;
    QSslKey key;
    bool tls = false;
    bool plainToo = false;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        if (!tls)
            return QTcpServer::incomingConnection(descriptor);
        if (!plainToo)
            return startTls(descriptor);
        // A TLS handshake starts with a record of type 22; anything else is plain HTTP. The
        // first byte is only peeked at, so that the socket that serves it reads it again.
        auto *notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
        // incomingConnection() has returned by the time this runs, so the newConnection() that
        // QTcpServer emits by itself comes too early for this socket. That is why the lambda emits
        // the signal again once the socket is pending.
        connect(notifier, &QSocketNotifier::activated, this, [this, notifier, descriptor] {
            notifier->deleteLater();
            // The peeked byte stays unread, so an enabled notifier would fire again. It can't be
            // deleted directly inside its own signal, hence deleteLater().
            notifier->setEnabled(false);
            char first = 0;
            if (::recv(int(descriptor), &first, 1, MSG_PEEK) == 1 && first == 22) {
                startTls(descriptor);
            } else {
                auto *socket = new QTcpSocket(this);
                socket->setSocketDescriptor(descriptor);
                addPendingConnection(socket);
            }
            Q_EMIT newConnection();
        });
    }

private:
    // The handshake goes on in the event loop after this returns. Certificate and key must be set
    // before it starts.
    void startTls(qintptr descriptor)
    {
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificate(certificate);
        socket->setPrivateKey(key);
        addPendingConnection(socket);
        socket->startServerEncryption();
    }
};

} // namespace

// Connection records are only appended, and freed in ~HttpServer(). An index therefore stays valid
// after its socket has closed, and lambdas may hold a Connection pointer while the server lives.
class HttpServer::Private
{
public:
    struct Connection
    {
        QPointer<QTcpSocket> socket;
        int index;
        QByteArray buffer;
        bool answering = false; // a response is under way; later requests wait for it
    };

    explicit Private(HttpServer *server) : q(server) { }

    void accept();
    void readRequests(Connection *connection);
    bool takeRequest(Connection *connection, Request *request);
    bool authorized(const Request &request);
    Response challenge();
    void answer(Connection *connection, const Request &request);
    void send(Connection *connection, const Response &response);
    void writePieces(Connection *connection, QList<QByteArray> pieces, int delayMs, bool close);
    void writeEndlessly(Connection *connection, const QByteArray &head, const QByteArray &body);
    void finishAnswer(Connection *connection, bool close);

    HttpServer *const q;
    Listener listener;
    QList<Connection *> connections;
    // Used up in order, one per authorized request; a 401 challenge takes nothing from it.
    QQueue<Response> queued;
    QList<AuthScheme> authOffered;
    QByteArray authUser;
    QByteArray authPassword;
    // Nonces are added by challenge() and not removed, so a client may use one again for later
    // requests.
    QSet<QByteArray> nonces;
};

HttpServer::Response HttpServer::Response::ok(const QByteArray &body, const QByteArray &contentType)
{
    Response response;
    response.headers.append({"Content-Type", contentType});
    response.body = body;
    return response;
}

// The reason serves as both the status text and the body.
HttpServer::Response HttpServer::Response::error(int status, const QByteArray &reason)
{
    Response response = ok(reason, "text/plain");
    response.status = status;
    response.reason = reason;
    return response;
}

// Names compare without regard to case and the first match wins. An absent header and an empty one
// both give an empty result; hasHeader() tells them apart.
QByteArray HttpServer::Request::header(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (qstricmp(header.first.constData(), name.constData()) == 0)
            return header.second;
    }
    return QByteArray();
}

bool HttpServer::Request::hasHeader(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (qstricmp(header.first.constData(), name.constData()) == 0)
            return true;
    }
    return false;
}

// No port is given to listen(), so the system picks a free one, which port() reports.
// isListening() is false if that failed.
HttpServer::HttpServer(QObject *parent) : QObject(parent), d(new Private(this))
{
    defaultResponse = Response::ok(QByteArray());
    connect(&d->listener, &QTcpServer::newConnection, this, [this] { d->accept(); });
    d->listener.listen(QHostAddress::LocalHost);
}

HttpServer::~HttpServer()
{
    for (Private::Connection *connection : qAsConst(d->connections)) {
        // Aborting first keeps the socket from delivering more data to a lambda that holds the
        // Connection deleted next.
        if (connection->socket)
            connection->socket->abort();
        delete connection;
    }
    delete d;
}

bool HttpServer::isListening() const
{
    return d->listener.isListening();
}

quint16 HttpServer::port() const
{
    return d->listener.serverPort();
}

// The scheme follows the TLS setting at the time of the call, so call useTls() first.
QUrl HttpServer::url(const QString &path, const QString &userInfo) const
{
    QUrl url;
    url.setScheme(d->listener.tls ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port());
    url.setPath(path);
    url.setUserInfo(userInfo);
    return url;
}

void HttpServer::enqueue(const Response &response)
{
    d->queued.enqueue(response);
}

// Applies to requests answered from now on; an empty list turns authentication off.
void HttpServer::requireAuth(const QList<AuthScheme> &offered, const QString &user,
                             const QString &password)
{
    d->authOffered = offered;
    d->authUser = user.toUtf8();
    d->authPassword = password.toUtf8();
}

// Returns false and changes nothing if Qt has no TLS support at run time.
bool HttpServer::useTls(const QSslCertificate &certificate, const QSslKey &key)
{
    if (!QSslSocket::supportsSsl())
        return false;
    d->listener.certificate = certificate;
    d->listener.key = key;
    d->listener.tls = true;
    return true;
}

// Has an effect only together with useTls(); url() still gives https then.
void HttpServer::servePlainToo()
{
    d->listener.plainToo = true;
}

// Counts the connections accepted so far, including closed ones.
int HttpServer::connectionCount() const
{
    return d->connections.size();
}

void HttpServer::Private::accept()
{
    // One signal may stand for several pending connections, or for none while the listener still
    // waits for a first byte.
    while (QTcpSocket *socket = listener.nextPendingConnection()) {
        auto *connection = new Connection{socket, int(connections.size()), QByteArray()};
        connections.append(connection);
        QObject::connect(socket, &QTcpSocket::readyRead, q,
                         [this, connection] { readRequests(connection); });
        // Data may have arrived before readyRead was connected, and no further signal need come
        // for it.
        readRequests(connection);
    }
}

void HttpServer::Private::readRequests(Connection *connection)
{
    if (!connection->socket)
        return;
    connection->buffer += connection->socket->readAll();
    Request request;
    // While an answer is under way, further requests stay in the buffer until finishAnswer() calls
    // back here. An answer that completes at once makes that call from inside this loop.
    while (!connection->answering && takeRequest(connection, &request)) {
        q->requests.append(request);
        // Emitted before the response is chosen, so a directly connected slot can still enqueue
        // the answer to this very request.
        Q_EMIT q->requestReceived(request);
        answer(connection, request);
    }
}

// Cuts one complete request off the front of the connection's buffer.
bool HttpServer::Private::takeRequest(Connection *connection, Request *request)
{
    const int headEnd = connection->buffer.indexOf("\r\n\r\n");
    // Nothing is consumed until the request is complete; the next readyRead appends to the buffer
    // and parsing starts over.
    if (headEnd < 0)
        return false;
    const QList<QByteArray> lines = connection->buffer.left(headEnd).split('\n');
    Request parsed;
    parsed.connection = connection->index;
    // Splitting at '\n' leaves a '\r' on the line, which trimmed() removes. value() gives an empty
    // string for a missing part.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    parsed.method = requestLine.value(0);
    parsed.target = requestLine.value(1);
    parsed.version = requestLine.value(2);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines.at(i).indexOf(':');
        if (colon > 0)
            parsed.headers.append(
                {lines.at(i).left(colon).trimmed(), lines.at(i).mid(colon + 1).trimmed()});
    }
    // Without the header this is 0. With headEnd at 100 and a length of 20, total is 124: head,
    // four bytes of blank line, body.
    const int length = parsed.header("Content-Length").toInt();
    const int total = headEnd + 4 + length;
    if (connection->buffer.size() < total)
        return false;
    parsed.body = connection->buffer.mid(headEnd + 4, length);
    parsed.raw = connection->buffer.left(total);
    // What remains is the start of the next request, if the client sent one early.
    connection->buffer.remove(0, total);
    *request = parsed;
    return true;
}

bool HttpServer::Private::authorized(const Request &request)
{
    if (authOffered.isEmpty())
        return true;
    const QByteArray authorization = request.header("Authorization");
    if (authOffered.contains(AuthScheme::Basic) && authorization.startsWith("Basic "))
        return authorization.mid(6) == (authUser + ':' + authPassword).toBase64();
    if (!authOffered.contains(AuthScheme::Digest) || !authorization.startsWith("Digest "))
        return false;
    const QHash<QByteArray, QByteArray> p = digestParameters(authorization);
    // The nonce must be one that challenge() issued, and uri must equal the request target byte
    // for byte.
    if (p.value("username") != authUser || p.value("realm") != realm
        || !nonces.contains(p.value("nonce")) || p.value("uri") != request.target)
        return false;
    const QByteArray ha1 = md5Hex(authUser + ':' + realm + ':' + authPassword);
    const QByteArray ha2 = md5Hex(request.method + ':' + p.value("uri"));
    // Clients that answer without qop use the shorter hash, so both forms are accepted.
    const QByteArray expected = p.value("qop") == "auth"
        ? md5Hex(ha1 + ':' + p.value("nonce") + ':' + p.value("nc") + ':' + p.value("cnonce")
                 + ":auth:" + ha2)
        : md5Hex(ha1 + ':' + p.value("nonce") + ':' + ha2);
    return p.value("response") == expected;
}

// Adds one WWW-Authenticate header per scheme, in the order offered, with a fresh nonce for each
// Digest entry.
HttpServer::Response HttpServer::Private::challenge()
{
    Response response = Response::error(401, "Unauthorized");
    for (AuthScheme scheme : qAsConst(authOffered)) {
        if (scheme == AuthScheme::Basic) {
            response.headers.append({"WWW-Authenticate", "Basic realm=\"" + realm + '"'});
            continue;
        }
        const QByteArray nonce = QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        nonces.insert(nonce);
        response.headers.append({"WWW-Authenticate",
                                 "Digest realm=\"" + realm + "\", nonce=\"" + nonce
                                     + "\", qop=\"auth\", algorithm=MD5"});
    }
    return response;
}

void HttpServer::Private::answer(Connection *connection, const Request &request)
{
    const Response response = !authorized(request) ? challenge()
        : queued.isEmpty()                         ? q->defaultResponse
                                                   : queued.dequeue();
    // Must come before send(), which may finish at once and clear the flag; set afterwards, it
    // would block the connection for good.
    connection->answering = true;
    // The response is already chosen, so later changes to the queue don't affect it. With the
    // socket as context, the timer is dropped if the socket is destroyed.
    if (response.delayMs > 0)
        QTimer::singleShot(response.delayMs, connection->socket,
                           [this, connection, response] { send(connection, response); });
    else
        send(connection, response);
}

void HttpServer::Private::send(Connection *connection, const Response &response)
{
    // answering stays true, so the connection remains open and later requests on it get no answer
    // either.
    if (response.ending == Response::NeverAnswer)
        return;
    if (response.ending == Response::CloseWithoutAnswer)
        return finishAnswer(connection, true);

    QByteArray head
        = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + response.reason + "\r\n";
    for (const auto &header : response.headers)
        head += header.first + ": " + header.second + "\r\n";
    const bool endless = response.ending == Response::Endless;
    head += response.chunked || endless
        ? QByteArray("Transfer-Encoding: chunked\r\n")
        : "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    if (response.closeAfter)
        head += "Connection: close\r\n";
    head += "\r\n";
    if (endless)
        return writeEndlessly(connection, head, response.body);

    // The header still announces the full length: for a body of 10 bytes the client is told 10,
    // gets 5 and sees the connection close.
    const bool drop = response.ending == Response::DropMidBody;
    const QByteArray body = drop ? response.body.left(response.body.size() / 2) : response.body;
    const int pieceSize = response.pieceSize > 0 ? response.pieceSize : qMax(1, int(body.size()));
    QList<QByteArray> pieces{head};
    // A body of 10 bytes with a pieceSize of 4 goes out as 4, 4 and 2 bytes; when chunked, each
    // piece is a chunk of its own.
    for (int at = 0; at < body.size(); at += pieceSize) {
        const QByteArray piece = body.mid(at, pieceSize);
        pieces.append(response.chunked
                          ? QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n"
                          : piece);
    }
    // Ends the chunked body. For an empty body the last piece is the head itself, so the end mark
    // follows it directly. A dropped body goes without it, so that the client can tell it is
    // incomplete.
    if (response.chunked && !drop)
        pieces.last() += "0\r\n\r\n";
    // The head goes out with the first piece of the body.
    if (pieces.size() > 1)
        pieces[0] += pieces.takeAt(1);
    writePieces(connection, pieces, response.pieceDelayMs, drop || response.closeAfter);
}

// Writes one piece and schedules itself for the rest, so pieces must not be empty on entry. Three
// pieces with a delay of 50 ms go out at about 0, 50 and 100 ms, and finishAnswer() follows the
// last at once.
void HttpServer::Private::writePieces(Connection *connection, QList<QByteArray> pieces, int delayMs,
                                      bool close)
{
    if (!connection->socket)
        return;
    connection->socket->write(pieces.takeFirst());
    // Hands the piece to the system now instead of letting it merge with the next one in Qt's
    // buffer.
    connection->socket->flush();
    if (pieces.isEmpty())
        return finishAnswer(connection, close);
    QTimer::singleShot(delayMs, connection->socket, [this, connection, pieces, delayMs, close] {
        writePieces(connection, pieces, delayMs, close);
    });
}

// Keeps a few chunks queued on the socket and refills them as they drain, so that the
// server's own memory stays small; gives up after 4 GiB, so that the stream is bounded.
void HttpServer::Private::writeEndlessly(Connection *connection, const QByteArray &head,
                                         const QByteArray &body)
{
    QTcpSocket *socket = connection->socket;
    // The body must not be empty, since a chunk of size 0 would end the stream.
    const QByteArray chunk = QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n";
    // A body of 65536 bytes makes a chunk of 65545 bytes with its framing, which gives a limit of
    // 65527 chunks. The cast comes before the shift because 4 << 30 overflows an int.
    const qint64 chunkLimit = (qint64(4) << 30) / chunk.size();
    // Shared because connect() stores a copy of refill, and both copies must advance one counter
    // that outlives this function.
    const auto written = std::make_shared<qint64>(0);
    const auto refill = [socket, chunk, chunkLimit, written] {
        for (; socket->bytesToWrite() < 4 * chunk.size() && *written < chunkLimit; ++*written)
            socket->write(chunk);
    };
    socket->write(head);
    QObject::connect(socket, &QIODevice::bytesWritten, socket, refill);
    // Starts the stream; from then on bytesWritten drives it. finishAnswer() is not called, so
    // this connection serves no further request.
    refill();
}

void HttpServer::Private::finishAnswer(Connection *connection, bool close)
{
    connection->answering = false;
    if (close) {
        // Bytes still waiting to be written are sent before the socket closes.
        connection->socket->disconnectFromHost();
        return;
    }
    // Requests buffered during the answer would otherwise wait for a readyRead that may not come.
    readRequests(connection);
}

// Takes up the only place in a listening socket's queue and never accepts, so that further
// connection attempts stall.
StalledPort::StalledPort()
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    // The port stays 0, so bind() picks a free one. getsockname() writes it back into address,
    // which the filler's connect() then uses.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // A backlog of 0 admits one unaccepted connection: the filler takes it.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0
        || ::listen(listener, 0) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    port = ntohs(address.sin_port);
    filler = ::socket(AF_INET, SOCK_STREAM, 0);
    if (filler >= 0 && ::connect(filler, reinterpret_cast<sockaddr *>(&address), length) != 0) {
        ::close(filler);
        filler = -1;
    }
}

StalledPort::~StalledPort()
{
    if (filler >= 0)
        ::close(filler);
    if (listener >= 0)
        ::close(listener);
}

// The constructor connects filler last and resets it to -1 if that connect fails.
bool StalledPort::isReady() const
{
    return filler >= 0;
}

// The path is appended as it is, so it must start with a slash.
QUrl StalledPort::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path));
}

// Listens briefly to learn a free port, then closes it. Connections are refused for as long as
// nothing else starts to listen there.
QUrl refusingUrl(const QString &path)
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path));
}
