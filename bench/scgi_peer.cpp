// The SCGI peer of the round trips: on 127.0.0.1 and a free port, which it prints as
// "PORT <n>", it answers every SCGI request with the response in the file it is given,
// one request a connection, as rtorrent does, until it is terminated.
//
//     scgi_peer RESPONSE_FILE

#include <QCoreApplication>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>

namespace {

// True once buffer holds the whole request: "<length>:<pairs>," and CONTENT_LENGTH bytes.
bool isWholeRequest(const QByteArray &buffer)
{
    const int colon = buffer.indexOf(':');
    if (colon <= 0)
        return false;
    const int blockEnd = colon + 1 + buffer.left(colon).toInt();
    if (buffer.size() <= blockEnd)
        return false;
    const QByteArray pairs = buffer.mid(colon + 1, blockEnd - colon - 1);
    const int length = pairs.indexOf(QByteArray("CONTENT_LENGTH\0", 15));
    const int value = length < 0 ? -1 : length + 15;
    const int bodyLength
        = value < 0 ? 0 : pairs.mid(value, pairs.indexOf('\0', value) - value).toInt();
    return buffer.size() >= blockEnd + 1 + bodyLength;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QFile file(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString());
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "usage: scgi_peer RESPONSE_FILE\n");
        return 2;
    }
    const QByteArray body = file.readAll();
    const QByteArray answer = "Status: 200 OK\r\nContent-Type: text/xml\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;

    QTcpServer server;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, &answer] {
                if (!isWholeRequest(socket->peek(socket->bytesAvailable())))
                    return;
                socket->readAll();
                socket->write(answer);
                socket->disconnectFromHost();
            });
        }
    });
    if (!server.listen(QHostAddress::LocalHost))
        return 1;
    std::printf("PORT %d\n", server.serverPort());
    std::fflush(stdout);
    return QCoreApplication::exec();
}
