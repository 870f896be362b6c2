/*
 * Starts an XmlRpcPeer and talks to it over plain TCP sockets. The tests check its port and URL,
 * send one hand-written HTTP call and read the answer, and make sure that the port is closed once
 * the object is gone.
 */
#include "xmlrpcpeer.h"

#include <QTcpSocket>
#include <QtTest>

namespace {
constexpr int waitMs = 10000;

bool accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(waitMs);
}
} // namespace

class tst_Peer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void answersOnItsPort()
    {
        XmlRpcPeer peer;
        QVERIFY(peer.start());
        QVERIFY(peer.port() != 0);
        QCOMPARE(peer.url(), QUrl(QStringLiteral("http://127.0.0.1:%1/RPC2").arg(peer.port())));
        QVERIFY(accepts(peer.port()));
    }

    // One raw call, so a broken script shows here rather than in the library's tests.
    void answersACall()
    {
        XmlRpcPeer peer;
        QVERIFY(peer.start());
        const QByteArray body = "<?xml version=\"1.0\"?><methodCall><methodName>add</methodName>"
                                "<params><param><value><int>2</int></value></param>"
                                "<param><value><int>3</int></value></param></params></methodCall>";
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, peer.port());
        QVERIFY(socket.waitForConnected(waitMs));
        // "Connection: close" lets the end of the connection mark the end of the response, so the
        // loop below need not parse a length.
        socket.write("POST /RPC2 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
                     "Connection: close\r\nContent-Length: "
                     + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        QByteArray response;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(waitMs))
            response += socket.readAll();
        // Bytes that arrived together with the close are still buffered when the loop ends on the
        // changed state.
        response += socket.readAll();
        QVERIFY2(response.startsWith("HTTP/1.1 200"), response.constData());
        QVERIFY2(response.contains("<value><int>5</int></value>"), response.constData());
    }

    void stopsWithItsOwner()
    {
        quint16 port = 0;
        {
            XmlRpcPeer peer;
            QVERIFY(peer.start());
            port = peer.port();
        }
        // The inner scope has destroyed the peer, so a connection to its old port must fail.
        QVERIFY(!accepts(port));
    }
};

QTEST_GUILESS_MAIN(tst_Peer)
#include "tst_peer.moc"
