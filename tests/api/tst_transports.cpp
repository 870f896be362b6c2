// Whole calls through the public API over the ways to reach a server besides HTTP on a
// TCP port: SCGI by TCP and by Unix socket, against Python's xmlrpc server speaking SCGI.

#include "callrecorder.h"
#include "client.h"
#include "faultcodes.h"
#include "xmlrpcpeer.h"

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
    QTest::newRow("SCGI by TCP") << Protocol::Scgi << false;
    QTest::newRow("SCGI by Unix socket") << Protocol::Scgi << true;
}

// Values both ways, a fault of the server's, the path it saw, and calls in flight at once.
void tst_Transports::callsReachThePeer()
{
    QVERIFY(startPeer());
    CallRecorder recorder;
    const QVariantMap value{{QStringLiteral("text"), QStringLiteral("a & b < c \u00e9")},
                            {QStringLiteral("list"), QVariantList{1, 2.5, true}}};
    client->call(QStringLiteral("echo"), QVariantList{value}, &recorder, CallRecorder::messageSlot,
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
    QCOMPARE(byId.value(1).values, QVariantList{QVariant(QVariantList{value})});
    QCOMPARE(byId.value(2).kind, Outcome::Fault);
    QCOMPARE(byId.value(2).code, 42);
    QCOMPARE(byId.value(2).text, QStringLiteral("boom"));
    QCOMPARE(byId.value(3).kind, Outcome::Message);
    const QVariantMap seen = byId.value(3).values.value(0).toMap();
    QCOMPARE(seen.value(QStringLiteral("path")).toString(), QStringLiteral("/RPC2"));
    const QVariantMap headers = seen.value(QStringLiteral("headers")).toMap();
    QCOMPARE(headers.value(QStringLiteral("scgi")).toString(), QStringLiteral("1"));
    QCOMPARE(headers.value(QStringLiteral("content_type")).toString(),
             QStringLiteral("text/xml; charset=utf-8"));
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
