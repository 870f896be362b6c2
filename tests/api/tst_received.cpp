// Values as a client receives them from a real HTTP server, for what an independent
// server cannot be made to send: fixed responses from the in-process server.

#include "callrecorder.h"
#include "client.h"
#include "faultcodes.h"
#include "httpserver.h"
#include "variantdump.h"

#include <QtTest>

using Outcome = CallRecorder::Outcome;

namespace {

QByteArray response(const QByteArray &value)
{
    return "<?xml version=\"1.0\"?>\n<methodResponse><params><param>" + value
        + "</param></params></methodResponse>\n";
}

} // namespace

class tst_Received : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void values_data();
    void values();
    void undeclaredEntity();

private:
    // The outcome of one call answered with body.
    Outcome callAnsweredWith(const QByteArray &body);
};

Outcome tst_Received::callAnsweredWith(const QByteArray &body)
{
    HttpServer server;
    if (!server.isListening())
        return Outcome();
    server.enqueue(HttpServer::Response::ok(body));
    Ostrel::Client client(server.url());
    return CallRecorder::callAndWait(&client);
}

// xmlrpc-c and Python (allow_none) write i8 and nil, Java's servers ex:i8 and ex:nil.
void tst_Received::values_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("i8") << QByteArray("<value><i8>-9223372036854775808</i8></value>")
                        << QVariant(std::numeric_limits<qlonglong>::min());
    QTest::newRow("ex:i8") << QByteArray("<value><ex:i8>4294967296</ex:i8></value>")
                           << QVariant(qlonglong(4294967296));
    QTest::newRow("nil") << QByteArray("<value><nil/></value>") << QVariant::fromValue(nullptr);
    QTest::newRow("ex:nil") << QByteArray("<value><ex:nil></ex:nil></value>")
                            << QVariant::fromValue(nullptr);
    QTest::newRow("white-space string, as supervisord sends a slice of a log")
        << QByteArray("<value><string> \n </string></value>") << QVariant(QStringLiteral(" \n "));
}

void tst_Received::values()
{
    QFETCH(QByteArray, value);
    QFETCH(QVariant, expected);

    const Outcome outcome = callAnsweredWith(response(value));
    QCOMPARE(outcome.kind, Outcome::Message);
    QCOMPARE(outcome.values.size(), 1);
    const QVariant received = outcome.values.constFirst();
    QCOMPARE(variantDump(received), variantDump(expected));
    QCOMPARE(received.userType(), expected.userType());
    // A nil is valid, unlike what could not be read.
    QVERIFY(received.isValid());
}

void tst_Received::undeclaredEntity()
{
    const Outcome outcome = callAnsweredWith(response("<value>a&foo;b</value>"));
    QCOMPARE(outcome.kind, Outcome::Fault);
    QCOMPARE(outcome.code, int(Ostrel::InvalidMarkupError));
    QVERIFY2(outcome.text.contains(QLatin1String("reference to an undeclared entity at 2:")),
             qPrintable(outcome.text));
}

QTEST_GUILESS_MAIN(tst_Received)
#include "tst_received.moc"
