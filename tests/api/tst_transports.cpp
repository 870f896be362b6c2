// Whole calls through the public API over the ways to reach a server besides HTTP on a
// TCP port: HTTP over a Unix socket, SCGI by TCP and by Unix socket, against Python's
// xmlrpc server listening on a Unix socket or speaking SCGI.

#include "callrecorder.h"
#include "client.h"
#include "faultcodes.h"
#include "xmlrpcpeer.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Ostrel::Client;
using Outcome = CallRecorder::Outcome;
using Protocol = XmlRpcPeer::Protocol;

Q_DECLARE_METATYPE(XmlRpcPeer::Protocol)

class tst_Transports : public QObject
{
    Q_OBJECT
private:
    // Starts the peer of the row, with a client for it.
    bool startPeer();

    std::unique_ptr<XmlRpcPeer> peer;
    std::unique_ptr<Client> client;

private Q_SLOTS:
    void unixSocketPathSetting();
    void callsReachThePeer_data();
    void callsReachThePeer();
    void socketChosenPerCall();
    void basicLearnedPerSocket();
    void unixSocketFailures_data();
    void unixSocketFailures();
    void scgiRefusesCredentials();
};

bool tst_Transports::startPeer()
{
    QFETCH(Protocol, protocol);
    QFETCH(bool, unixSocket);
    peer = std::make_unique<XmlRpcPeer>();
    if (!peer->start(protocol, unixSocket))
        return false;
    client = std::make_unique<Client>(peer->url());
    client->setUnixSocketPath(peer->socketPath());
    return true;
}

void tst_Transports::unixSocketPathSetting()
{
    Client client;
    QCOMPARE(client.unixSocketPath(), QString());
    client.setUnixSocketPath(QStringLiteral("/run/supervisor.sock"));
    QCOMPARE(client.unixSocketPath(), QStringLiteral("/run/supervisor.sock"));
    client.setUnixSocketPath(QString());
    QCOMPARE(client.unixSocketPath(), QString());
}

void tst_Transports::callsReachThePeer_data()
{
    QTest::addColumn<Protocol>("protocol");
    QTest::addColumn<bool>("unixSocket");
    // A header the server saw, by its lower-cased name, and its value.
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("contentTypeHeader");
    QTest::newRow("HTTP by Unix socket")
        << Protocol::Http << true << QStringLiteral("host") << QStringLiteral("localhost")
        << QStringLiteral("content-type");
    QTest::newRow("SCGI by TCP") << Protocol::Scgi << false << QStringLiteral("scgi")
                                 << QStringLiteral("1") << QStringLiteral("content_type");
    QTest::newRow("SCGI by Unix socket") << Protocol::Scgi << true << QStringLiteral("scgi")
                                         << QStringLiteral("1") << QStringLiteral("content_type");
}

// Values both ways, a fault of the server's, the path it saw, and calls in flight at once.
void tst_Transports::callsReachThePeer()
{
    QFETCH(QString, header);
    QFETCH(QString, value);
    QFETCH(QString, contentTypeHeader);
    QVERIFY(startPeer());
    CallRecorder recorder;
    const QVariantMap sent{{QStringLiteral("text"), QStringLiteral("a & b < c \u00e9")},
                           {QStringLiteral("list"), QVariantList{1, 2.5, true}}};
    client->call(QStringLiteral("echo"), QVariantList{sent}, &recorder, CallRecorder::messageSlot,
                 &recorder, CallRecorder::faultSlot, 1);
    client->call(QStringLiteral("fail"), QVariantList{42, QStringLiteral("boom")}, &recorder,
                 CallRecorder::messageSlot, &recorder, CallRecorder::faultSlot, 2);
    client->call(QStringLiteral("headers"), QVariantList{}, &recorder, CallRecorder::messageSlot,
                 &recorder, CallRecorder::faultSlot, 3);
    QVERIFY(recorder.waitFor(3));

    QMap<int, Outcome> byId;
    for (const Outcome &outcome : qAsConst(recorder.outcomes))
        byId.insert(outcome.id.toInt(), outcome);
    QCOMPARE(byId.value(1).kind, Outcome::Message);
    QCOMPARE(byId.value(1).values, QVariantList{QVariant(QVariantList{sent})});
    QCOMPARE(byId.value(2).kind, Outcome::Fault);
    QCOMPARE(byId.value(2).code, 42);
    QCOMPARE(byId.value(2).text, QStringLiteral("boom"));
    QCOMPARE(byId.value(3).kind, Outcome::Message);
    const QVariantMap seen = byId.value(3).values.value(0).toMap();
    QCOMPARE(seen.value(QStringLiteral("path")).toString(), QStringLiteral("/RPC2"));
    const QVariantMap headers = seen.value(QStringLiteral("headers")).toMap();
    QCOMPARE(headers.value(header).toString(), value);
    QCOMPARE(headers.value(contentTypeHeader).toString(),
             QStringLiteral("text/xml; charset=utf-8"));
}

// The socket is the client's to choose call by call: the same URL reaches the server
// behind each socket, never the one a kept connection or handle went to before.
void tst_Transports::socketChosenPerCall()
{
    XmlRpcPeer first;
    XmlRpcPeer second;
    QVERIFY(first.start(Protocol::Http, true));
    QVERIFY(second.start(Protocol::Http, true));
    Client client(first.url());
    CallRecorder recorder;
    const auto callAndWait
        = [&](const QString &socketPath, const QString &method, const QVariantList &args) {
              client.setUnixSocketPath(socketPath);
              recorder.outcomes.clear();
              client.call(method, args, &recorder, CallRecorder::messageSlot, &recorder,
                          CallRecorder::faultSlot);
              return recorder.waitFor(1) ? recorder.outcomes.first() : Outcome();
          };
    QCOMPARE(callAndWait(first.socketPath(), QStringLiteral("echo"), {7}).kind, Outcome::Message);
    const Outcome secondBody = callAndWait(second.socketPath(), QStringLiteral("last_body"), {});
    QCOMPARE(secondBody.kind, Outcome::Message);
    QCOMPARE(secondBody.values, QVariantList{QByteArray()});
    const Outcome firstBody = callAndWait(first.socketPath(), QStringLiteral("last_body"), {});
    QVERIFY(firstBody.values.value(0).toByteArray().contains("<methodName>echo</methodName>"));
}

// That a server lets its user in on Basic alone is learned per socket: another server at
// the same URL, behind another socket, is not sent the password before it asks.
void tst_Transports::basicLearnedPerSocket()
{
    XmlRpcPeer first;
    XmlRpcPeer second;
    for (XmlRpcPeer *peer : {&first, &second}) {
        peer->extraArguments = QStringList{QStringLiteral("--basic"), QStringLiteral("user:pw")};
        QVERIFY(peer->start(Protocol::Http, true));
    }
    Client client(QUrl(QStringLiteral("http://user:pw@localhost/RPC2")));
    CallRecorder recorder;
    // The Authorization headers the peer has seen, this call's included.
    const auto seenBy = [&](const XmlRpcPeer &peer) {
        client.setUnixSocketPath(peer.socketPath());
        recorder.outcomes.clear();
        client.call(QStringLiteral("authorizations"), QVariantList{}, &recorder,
                    CallRecorder::messageSlot, &recorder, CallRecorder::faultSlot);
        return recorder.waitFor(1) ? recorder.outcomes.first().values.value(0).toStringList()
                                   : QStringList{QStringLiteral("no outcome")};
    };
    const QString basic = QStringLiteral("Basic dXNlcjpwdw==");
    QCOMPARE(seenBy(first), QStringList({QString(), basic}));
    QCOMPARE(seenBy(first), QStringList({QString(), basic, basic}));
    QCOMPARE(seenBy(second), QStringList({QString(), basic}));
}

void tst_Transports::unixSocketFailures_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("socket"); // in a temporary folder: "missing", "file", or a path
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    const QString http = QStringLiteral("http://localhost/RPC2");
    const QString scgi = QStringLiteral("scgi://localhost/RPC2");
    const QString tooLong = QLatin1Char('/') + QString(107, QLatin1Char('s'));
    for (const QString &url : {http, scgi}) {
        const QByteArray scheme = QUrl(url).scheme().toLatin1();
        QTest::newRow(scheme + ", no such socket")
            << url << QStringLiteral("missing") << int(Ostrel::ConnectionRefusedError)
            << QStringLiteral("No such file or directory");
        QTest::newRow(scheme + ", a file that is no socket")
            << url << QStringLiteral("file") << int(Ostrel::ConnectionRefusedError)
            << QStringLiteral("Connection refused");
        QTest::newRow(scheme + ", a path of 108 bytes")
            << url << tooLong << int(Ostrel::MalformedUrlError)
            << QStringLiteral("longer than 107 bytes");
    }
}

void tst_Transports::unixSocketFailures()
{
    QFETCH(QString, url);
    QFETCH(QString, socket);
    QFETCH(int, code);
    QFETCH(QString, text);
    QTemporaryDir folder;
    QString path = socket;
    if (!socket.startsWith(QLatin1Char('/'))) {
        path = folder.filePath(socket);
        QFile file(path);
        QVERIFY(socket != QLatin1String("file") || file.open(QIODevice::WriteOnly));
    }
    Client client{QUrl(url)};
    client.setUnixSocketPath(path);
    const Outcome outcome = CallRecorder::callAndWait(&client);
    QCOMPARE(outcome.kind, Outcome::Fault);
    QCOMPARE(outcome.code, code);
    QVERIFY2(outcome.text.contains(text), qPrintable(outcome.text));
    QVERIFY2(outcome.text.contains(path), qPrintable(outcome.text));
}

void tst_Transports::scgiRefusesCredentials()
{
    Client client(QUrl(QStringLiteral("scgi://alice:secret@127.0.0.1:5000/RPC2")));
    const Outcome outcome = CallRecorder::callAndWait(&client);
    QCOMPARE(outcome.kind, Outcome::Fault);
    QCOMPARE(outcome.code, int(Ostrel::MalformedUrlError));
    QVERIFY2(outcome.text.contains(QLatin1String("SCGI has no authentication")),
             qPrintable(outcome.text));
    QVERIFY2(!outcome.text.contains(QLatin1String("secret")), qPrintable(outcome.text));
}

QTEST_GUILESS_MAIN(tst_Transports)
#include "tst_transports.moc"
