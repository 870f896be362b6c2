// Settings for the conventions of servers in the wild, through the public API against a
// real, independent server: Python's xmlrpc.server on 127.0.0.1.

#include "callrecorder.h"
#include "client.h"
#include "faultcodes.h"
#include "peertest.h"

#include <QtTest>

using Ostrel::Client;
using Outcome = CallRecorder::Outcome;

class tst_PeerConventions : public PeerTest
{
    Q_OBJECT
private Q_SLOTS:
    void leadingArguments_data();
    void leadingArguments();
    void unsendableLeadingArgument_data();
    void unsendableLeadingArgument();
    void plainStrings_data();
    void plainStrings();
};

void tst_PeerConventions::leadingArguments_data()
{
    QTest::addColumn<QVariantList>("lead");
    QTest::addColumn<QVariantList>("args");

    const QVariantList token{QStringLiteral("token:s3cret")};
    QTest::newRow("none") << QVariantList() << QVariantList{1, 2};
    QTest::newRow("aria2 token") << token << QVariantList{QStringLiteral("gid"), 5};
    QTest::newRow("token, no arguments") << token << QVariantList();
    QTest::newRow("session and struct")
        << QVariantList{QStringLiteral("oneadmin:abc"), QVariantMap{{QStringLiteral("n"), -1}}}
        << QVariantList{QVariantList{true}};
}

// The server reads the leading values as the first parameters, in order.
void tst_PeerConventions::leadingArguments()
{
    QFETCH(QVariantList, lead);
    QFETCH(QVariantList, args);
    client->setLeadingArguments(lead);
    const Outcome outcome = callAndWait(QStringLiteral("echo"), args);
    QCOMPARE(outcome.kind, Outcome::Message);
    QCOMPARE(outcome.values, QVariantList{QVariant(lead + args)});
}

void tst_PeerConventions::unsendableLeadingArgument_data()
{
    QTest::addColumn<QVariantList>("lead");
    QTest::addColumn<QVariantList>("args");
    QTest::addColumn<QString>("text");

    QTest::newRow("in the leading values")
        << QVariantList{QStringLiteral("token:x"), QDate(2024, 5, 17)} << QVariantList{1}
        << "Cannot send a value of type QDate (parameter 2)";
    QTest::newRow("in the arguments, counted after them")
        << QVariantList{QStringLiteral("token:x")} << QVariantList{1, QTime(8, 30)}
        << "Cannot send a value of type QTime (parameter 3)";
}

// Fault 3 for every call, and nothing reaches the server.
void tst_PeerConventions::unsendableLeadingArgument()
{
    QFETCH(QVariantList, lead);
    QFETCH(QVariantList, args);
    QFETCH(QString, text);
    client->setLeadingArguments(lead);
    for (int call = 0; call < 2; ++call) {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Failed to marshal")));
        client->call(QStringLiteral("echo.refused"), args, recorder, CallRecorder::messageSlot,
                     recorder, CallRecorder::faultSlot);
    }
    QVERIFY(recorder->waitFor(2));
    for (const Outcome &outcome : qAsConst(recorder->outcomes)) {
        QCOMPARE(outcome.kind, Outcome::Fault);
        QCOMPARE(outcome.code, int(Ostrel::UnsendableValueError));
        QCOMPARE(outcome.text, text);
    }
    recorder->outcomes.clear();
    client->setLeadingArguments({});
    const Outcome body = callAndWait(QStringLiteral("last_body"), {});
    QCOMPARE(body.kind, Outcome::Message);
    QVERIFY(!body.values.value(0).toByteArray().contains("refused"));
}

void tst_PeerConventions::plainStrings_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("received"); // repr() of the parameters the server read

    QTest::newRow("markup characters")
        << QVariant(QStringLiteral("a & b < c > d ]]> e")) << "['a & b < c > d ]]> e']";
    QTest::newRow("CR, LF and tab")
        << QVariant(QStringLiteral("\ta\r\nb\r")) << "['\\ta\\r\\nb\\r']";
    QTest::newRow("only white space") << QVariant(QStringLiteral(" \t\r\n ")) << "[' \\t\\r\\n ']";
    QTest::newRow("one space") << QVariant(QStringLiteral(" ")) << "[' ']";
    QTest::newRow("empty") << QVariant(QString()) << "['']";
    QTest::newRow("non-ASCII") << QVariant(QStringLiteral("Gr\u00fc\u00dfe <\U0001F600>"))
                               << QStringLiteral("['Gr\u00fc\u00dfe <\U0001F600>']");
    QTest::newRow("string list") << QVariant(QStringList{QStringLiteral("&"), QStringLiteral("  ")})
                                 << "[['&', '  ']]";
    QTest::newRow("in a struct") << QVariant(
        QVariantMap{{QStringLiteral("k<"), QStringLiteral("\r")}})
                                 << "[{'k<': '\\r'}]";
}

// The server reads the same values whether strings go in CDATA sections or as escaped text.
void tst_PeerConventions::plainStrings()
{
    QFETCH(QVariant, value);
    QFETCH(QString, received);
    for (const bool cdata : {true, false}) {
        client->setCdataStrings(cdata);
        QCOMPARE(client->cdataStrings(), cdata);
        recorder->outcomes.clear();
        const Outcome outcome = callAndWait(QStringLiteral("received"), {value});
        QCOMPARE(outcome.kind, Outcome::Message);
        QCOMPARE(outcome.values, QVariantList{received});
    }
    // And the last request was written as asked.
    recorder->outcomes.clear();
    const QByteArray body
        = callAndWait(QStringLiteral("last_body"), {}).values.value(0).toByteArray();
    QVERIFY2(body.contains("<string>") && !body.contains("CDATA"), body.constData());
}

QTEST_GUILESS_MAIN(tst_PeerConventions)
#include "tst_peerconventions.moc"
