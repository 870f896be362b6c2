// Whole calls through the public API against a real, independent server: Python's
// xmlrpc.server on 127.0.0.1.

#include "callrecorder.h"
#include "client.h"
#include "query.h"
#include "xmlrpcpeer.h"

#include <QtTest>

using Ostrel::Client;
using Ostrel::Query;
using Outcome = CallRecorder::Outcome;

class tst_EndToEnd : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void roundTrip_data();
    void roundTrip();
    void serverFault();
    void headersTheServerSaw();
    void concurrentCalls();
    void clientDestroyedWhileCallsRun();

private:
    // Calls method and waits for its outcome.
    Outcome callAndWait(const QString &method, const QVariantList &args);
    // What the server's calls_running() says, asked through a client of its own.
    int callsRunningOnServer();

    XmlRpcPeer peer;
    Client *client = nullptr;
    CallRecorder *recorder = nullptr;
};

void tst_EndToEnd::initTestCase()
{
    QVERIFY(peer.start());
}

void tst_EndToEnd::init()
{
    client = new Client(peer.url());
    recorder = new CallRecorder;
}

void tst_EndToEnd::cleanup()
{
    delete client;
    delete recorder;
}

Outcome tst_EndToEnd::callAndWait(const QString &method, const QVariantList &args)
{
    client->call(method, args, recorder, CallRecorder::messageSlot, recorder,
                 CallRecorder::faultSlot);
    if (!recorder->waitFor(1))
        return Outcome();
    return recorder->outcomes.first();
}

void tst_EndToEnd::roundTrip_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("expected");

    const QVariantMap nested{{QStringLiteral("b"), QVariantList{true, 2.5}},
                             {QStringLiteral("a<&"), QVariantMap{{QStringLiteral("x"), -1}}}};
    const QString text = QStringLiteral("a & b < c ]]> \u00e9\u4e2d");
    const QDateTime when(QDate(2024, 5, 17), QTime(8, 30), Qt::UTC);

    QTest::newRow("int") << QVariant(-42) << QVariant(-42);
    QTest::newRow("bool") << QVariant(true) << QVariant(true);
    QTest::newRow("double") << QVariant(1234567.891) << QVariant(1234567.891);
    QTest::newRow("string") << QVariant(text) << QVariant(text);
    QTest::newRow("empty string") << QVariant(QString()) << QVariant(QString());
    QTest::newRow("bytes") << QVariant(QByteArray("\0\1\xff abc", 7))
                           << QVariant(QByteArray("\0\1\xff abc", 7));
    QTest::newRow("date-time") << QVariant(when) << QVariant(when);
    QTest::newRow("string list") << QVariant(QStringList{QStringLiteral("x"), QStringLiteral("y")})
                                 << QVariant(
                                        QVariantList{QStringLiteral("x"), QStringLiteral("y")});
    QTest::newRow("list") << QVariant(QVariantList{7, QStringLiteral("z"), QVariantList{}})
                          << QVariant(QVariantList{7, QStringLiteral("z"), QVariantList{}});
    QTest::newRow("nested struct") << QVariant(nested) << QVariant(nested);
}

void tst_EndToEnd::roundTrip()
{
    QFETCH(QVariant, value);
    QFETCH(QVariant, expected);
    // echo answers with the array of its arguments.
    const Outcome outcome = callAndWait(QStringLiteral("echo"), {value});
    QCOMPARE(outcome.kind, Outcome::Message);
    QCOMPARE(outcome.values, QVariantList{QVariant(QVariantList{expected})});
}

void tst_EndToEnd::serverFault()
{
    const Outcome outcome = callAndWait(QStringLiteral("fail"), {42, QStringLiteral("boom")});
    QCOMPARE(outcome.kind, Outcome::Fault);
    QCOMPARE(outcome.code, 42);
    QCOMPARE(outcome.text, QStringLiteral("boom"));
}

void tst_EndToEnd::headersTheServerSaw()
{
    client->setUserAgent(QStringLiteral("ostrel-test/1"));
    const Outcome outcome = callAndWait(QStringLiteral("headers"), {});
    QCOMPARE(outcome.kind, Outcome::Message);
    const QVariantMap answer = outcome.values.value(0).toMap();
    QCOMPARE(answer.value(QStringLiteral("path")).toString(), QStringLiteral("/RPC2"));
    const QVariantMap headers = answer.value(QStringLiteral("headers")).toMap();
    QCOMPARE(headers.value(QStringLiteral("user-agent")).toString(),
             QStringLiteral("ostrel-test/1"));
    QCOMPARE(headers.value(QStringLiteral("content-type")).toString(),
             QStringLiteral("text/xml; charset=utf-8"));
    QVERIFY(!headers.contains(QStringLiteral("expect")));
}

void tst_EndToEnd::concurrentCalls()
{
    const int calls = 50;
    for (int i = 0; i < calls; ++i)
        client->call(QStringLiteral("add"), QVariantList{i, 1000}, recorder,
                     CallRecorder::messageSlot, recorder, CallRecorder::faultSlot, i);
    QVERIFY(recorder->waitFor(calls));
    QCOMPARE(recorder->count(Outcome::Message), calls);
    QSet<int> ids;
    for (const Outcome &o : qAsConst(recorder->outcomes)) {
        if (o.kind != Outcome::Message)
            continue;
        QCOMPARE(o.values, QVariantList{o.id.toInt() + 1000});
        ids.insert(o.id.toInt());
    }
    QCOMPARE(ids.size(), calls);
    QTRY_VERIFY(client->findChildren<Query *>().isEmpty());
}

int tst_EndToEnd::callsRunningOnServer()
{
    Client probe(peer.url());
    CallRecorder answer;
    probe.call(QStringLiteral("calls_running"), QVariantList{}, &answer, CallRecorder::messageSlot,
               &answer, CallRecorder::faultSlot);
    return answer.waitFor(1) ? answer.outcomes.value(0).values.value(0, -1).toInt() : -1;
}

void tst_EndToEnd::clientDestroyedWhileCallsRun()
{
    const QVariantList oneSecond{1};
    client->call(QStringLiteral("sleep"), oneSecond, recorder, CallRecorder::messageSlot, recorder,
                 CallRecorder::faultSlot);
    client->call(QStringLiteral("sleep"), oneSecond, recorder, CallRecorder::messageSlot, recorder,
                 CallRecorder::faultSlot);
    QTRY_COMPARE(callsRunningOnServer(), 2);
    delete client;

    // A call made now that sleeps longer is answered after the abandoned ones would have
    // been: once its outcome is in, theirs cannot be on the way any more. It also shows
    // that the transport is still sound for the next client.
    client = new Client(peer.url());
    const Outcome outcome = callAndWait(QStringLiteral("sleep"), {2});
    QCOMPARE(outcome.values, QVariantList{2});
    QCOMPARE(recorder->outcomes.size(), 1);
}

QTEST_GUILESS_MAIN(tst_EndToEnd)
#include "tst_endtoend.moc"
