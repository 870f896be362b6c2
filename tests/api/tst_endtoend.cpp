// Whole calls through the public API against a real, independent server: Python's
// xmlrpc.server on 127.0.0.1.

#include "callrecorder.h"
#include "client.h"
#include "faultcodes.h"
#include "peertest.h"
#include "query.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <limits>

using Ostrel::Client;
using Ostrel::Query;
using Outcome = CallRecorder::Outcome;

// Checks both the reply to a call and what the Python server says it received. The client,
// recorder and peer come from PeerTest: callAndWait() makes one call and returns its Outcome,
// while the tests of concurrency, destruction and nesting also call the client directly and look
// at the outcomes in a CallRecorder. Server methods such as received and headers show what an echo
// cannot, for example the form in which an integer arrived. Functions ending in _data fill the
// table for the test of the same name, which Qt Test then runs once per row.
class tst_EndToEnd : public PeerTest
{
    Q_OBJECT
private Q_SLOTS:
    void roundTrip_data();
    void roundTrip();
    void serverFault();
    void valuesThePeerReads_data();
    void valuesThePeerReads();
    void sqlStyleIntegerArgument();
    void compactDateTimes();
    void nonAsciiMethodName();
    void unsendableCalls_data();
    void unsendableCalls();
    void headersTheServerSaw();
    void concurrentCalls();
    void clientDestroyedWhileCallsRun();
    void receiverWaitsForItsOwnCall();

private:
    // What the server's calls_running() says, asked through a client of its own.
    int callsRunningOnServer();
};

// value and expected differ only where a type cannot survive the trip: a QStringList goes out as
// an array and comes back as a QVariantList.
void tst_EndToEnd::roundTrip_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("expected");

    // One member name holds markup characters, so names need the same care as values, and the
    // members are themselves an array and a struct.
    const QVariantMap nested{{QStringLiteral("b"), QVariantList{true, 2.5}},
                             {QStringLiteral("a<&"), QVariantMap{{QStringLiteral("x"), -1}}}};
    // Holds ]]>, which would end a CDATA section early, next to markup characters and characters
    // that take two and three bytes in UTF-8.
    const QString text = QStringLiteral("a & b < c ]]> \u00e9\u4e2d");
    // QDateTime equality compares instants, so the reply has to be read as 08:30 UTC; reading it
    // as local time would fail on a machine in another zone.
    const QDateTime when(QDate(2024, 5, 17), QTime(8, 30), Qt::UTC);

    QTest::newRow("int") << QVariant(-42) << QVariant(-42);
    QTest::newRow("bool") << QVariant(true) << QVariant(true);
    QTest::newRow("double") << QVariant(1234567.891) << QVariant(1234567.891);
    QTest::newRow("string") << QVariant(text) << QVariant(text);
    QTest::newRow("empty string") << QVariant(QString()) << QVariant(QString());
    // The length is given because the data starts with a NUL byte, where the one-argument
    // constructor would stop. The space ends the \xff escape, which would otherwise take in the
    // hex digits abc as well.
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
    // The outer list holds the reply's values and the inner one is echo's array, so -42 comes back
    // as a list in a list. The explicit QVariant keeps the inner list an element; without it the
    // braces could be taken for a plain copy of that list.
    QCOMPARE(outcome.values, QVariantList{QVariant(QVariantList{expected})});
}

void tst_EndToEnd::serverFault()
{
    // The server's fail method raises a fault from its two arguments, so the code and the text
    // have to come back unchanged.
    const Outcome outcome = callAndWait(QStringLiteral("fail"), {42, QStringLiteral("boom")});
    QCOMPARE(outcome.kind, Outcome::Fault);
    QCOMPARE(outcome.code, 42);
    QCOMPARE(outcome.text, QStringLiteral("boom"));
}

// What Python's server read, as repr() of its parameters, where the echo would lose it.
void tst_EndToEnd::valuesThePeerReads_data()
{
    QTest::addColumn<QVariant>("value");
    // The rows give plain C strings; Qt Test stores a const char * as a QString, which is why the
    // column has that type.
    QTest::addColumn<QString>("received");

    QTest::newRow("qlonglong") << QVariant(Q_INT64_C(5)) << "[5]";
    QTest::newRow("qlonglong beyond 32 bits, as i8")
        << QVariant(Q_INT64_C(-4294967296)) << "[-4294967296]";
    // Taken from numeric_limits because 9223372036854775808, without its sign, does not fit a
    // qlonglong literal.
    QTest::newRow("qlonglong min")
        << QVariant(std::numeric_limits<qlonglong>::min()) << "[-9223372036854775808]";
    // This is 2^63 - 1; the next higher value is refused, as a row of unsendableCalls shows.
    QTest::newRow("qulonglong largest sendable")
        << QVariant(qulonglong(std::numeric_limits<qlonglong>::max())) << "[9223372036854775807]";
    // This row and the next two catch a conversion through the wrong width or sign: 4294967295 as
    // a 32-bit int is -1, 65535 as a 16-bit short is -1, and -1 as an unsigned char is 255.
    QTest::newRow("uint max") << QVariant(4294967295u) << "[4294967295]";
    QTest::newRow("ushort") << QVariant::fromValue(ushort(65535)) << "[65535]";
    QTest::newRow("signed char") << QVariant::fromValue<signed char>(-1) << "[-1]";
    // Plain widening to double would give 0.10000000149011612, so the digits sent have to be the
    // shortest that identify the float.
    QTest::newRow("float 0.1") << QVariant(0.1f) << "[0.1]";
    // A variant that holds nullptr is a valid value and arrives as None, unlike an empty
    // QVariant(), which is refused.
    QTest::newRow("nil") << QVariant::fromValue(nullptr) << "[None]";
    // An XML parser turns a literal CR or CRLF into LF, so unless CR travels as a character
    // reference the server would read a\nb\n.
    QTest::newRow("CR and CRLF") << QVariant(QStringLiteral("a\r\nb\r")) << R"(['a\r\nb\r'])";
    // A CDATA section can hold neither a character reference nor ]]>, so this text needs both
    // handled side by side, the CR even between ]] and >.
    QTest::newRow("CR beside CDATA end")
        << QVariant(QStringLiteral("]]\r>]]>")) << R"([']]\r>]]>'])";
    QTest::newRow("CR in a member name")
        << QVariant(QVariantMap{{QStringLiteral("k\r"), 1}}) << R"([{'k\r': 1}])";
    // A QVariantHash has no fixed order, while a Python dict keeps the order of insertion. The
    // repr() therefore shows the order on the wire, which has to be sorted to be predictable.
    QTest::newRow("hash, members in key order") << QVariant(
        QVariantHash{{QStringLiteral("b"), 1}, {QStringLiteral("a"), 2}, {QStringLiteral("c"), 3}})
                                                << "[{'a': 2, 'b': 1, 'c': 3}]";
    // What a JSON reply hands an application: integers as qlonglong, null as nullptr.
    const QJsonDocument json = QJsonDocument::fromJson(
        R"({"id": 12345678901, "name": "x", "none": null, "tags": [1, 2.5, true]})");
    // repr() tells an integer from a double, so the 1 in tags must not arrive as 1.0; the id needs
    // more than 32 bits.
    QTest::newRow("QJsonDocument::toVariant() map")
        << json.toVariant()
        << "[{'id': 12345678901, 'name': 'x', 'none': None, 'tags': [1, 2.5, True]}]";
    // Here the variant holds a QJsonObject rather than a QVariantMap, and it has to be sent as the
    // same struct.
    QTest::newRow("QJsonObject") << QVariant(json.object())
                                 << "[{'id': 12345678901, 'name': 'x', 'none': None, "
                                    "'tags': [1, 2.5, True]}]";
}

void tst_EndToEnd::valuesThePeerReads()
{
    QFETCH(QVariant, value);
    QFETCH(QString, received);
    const Outcome outcome = callAndWait(QStringLiteral("received"), {value});
    QCOMPARE(outcome.kind, Outcome::Message);
    QCOMPARE(outcome.values, QVariantList{received});
}

// A count read from a database arrives as qlonglong: the server gets both arguments.
void tst_EndToEnd::sqlStyleIntegerArgument()
{
    // Q_INT64_C makes the first argument a qlonglong while 3 stays an int; the sum 8 needs both to
    // arrive as numbers.
    const Outcome outcome = callAndWait(QStringLiteral("add"), {Q_INT64_C(5), 3});
    QCOMPARE(outcome.kind, Outcome::Message);
    QCOMPARE(outcome.values, QVariantList{8});
}

// Python's server with builtin types reads only the compact date-time form.
void tst_EndToEnd::compactDateTimes()
{
    const QDateTime when(QDate(2024, 5, 17), QTime(8, 30), Qt::UTC);
    // The failure matters: it shows that the default form is not the compact one, so the success
    // further down is due to the setting.
    QCOMPARE(callAndWait(QStringLiteral("received"), {when}).kind, Outcome::Fault);

    client->setCompactDateTimes(true);
    QVERIFY(client->compactDateTimes());
    // The first call's fault is still recorded; without it the next outcome stands alone.
    recorder->outcomes.clear();
    const Outcome outcome = callAndWait(QStringLiteral("received"), {when});
    QCOMPARE(outcome.kind, Outcome::Message);
    // repr() leaves out zero seconds, and the value has no tzinfo: the wire form names no zone.
    QCOMPARE(outcome.values,
             QVariantList{QStringLiteral("[datetime.datetime(2024, 5, 17, 8, 30)]")});
}

void tst_EndToEnd::nonAsciiMethodName()
{
    // The server has no method of this name, and its fault text quotes the name. Finding the
    // accented letter there shows that it survived both directions.
    const Outcome outcome = callAndWait(QStringLiteral("caf\u00e9"), {});
    QCOMPARE(outcome.kind, Outcome::Fault);
    QCOMPARE(outcome.text,
             QStringLiteral("<class 'Exception'>:method \"caf\u00e9\" is not supported"));
}

void tst_EndToEnd::unsendableCalls_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("args");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("warned"); // of a kind that XML-RPC lacks

    // The word refused in this name is what the test looks for in the body that the server saw.
    const QString method = QStringLiteral("echo.refused");
    // XML 1.0 does not allow U+0001 at all, not even as a character reference, so escaping cannot
    // help.
    const QString control = QStringLiteral("a\u0001");
    // Positions in the text count from 1, so the map after the leading 1 is parameter 2. A QDate
    // has no time part and is refused where a QDateTime is accepted.
    QTest::newRow("date in a member")
        << method << QVariantList{1, QVariantMap{{QStringLiteral("when"), QDate(2024, 5, 17)}}}
        << R"(Cannot send a value of type QDate (parameter 2, member "when"))" << true;
    QTest::newRow("invalid") << method << QVariantList{QVariant()}
                             << "Cannot send a value of type Invalid (parameter 1)" << true;
    QTest::newRow("time") << method << QVariantList{QTime(8, 30)}
                          << "Cannot send a value of type QTime (parameter 1)" << true;
    QTest::newRow("url in a list")
        << method << QVariantList{QVariantList{1, 2, QUrl(QStringLiteral("http://h/"))}}
        << "Cannot send a value of type QUrl (parameter 1, element 3)" << true;
    QTest::newRow("qulonglong above qlonglong")
        << method << QVariantList{qulonglong(std::numeric_limits<qlonglong>::max()) + 1}
        << "Cannot send a value of type qulonglong (parameter 1)" << true;
    // From here on the kind of value is one that can be sent and only this particular value or
    // name cannot, so no warning is expected.
    QTest::newRow("NaN") << method << QVariantList{qQNaN()}
                         << "Cannot send a value of type double (parameter 1)" << false;
    QTest::newRow("invalid date-time")
        << method << QVariantList{QDateTime()}
        << "Cannot send a value of type QDateTime (parameter 1)" << false;
    QTest::newRow("control character")
        << method << QVariantList{QStringList{QStringLiteral("x"), control}}
        << "Cannot send a value of type QString (parameter 1, element 2)" << false;
    QTest::newRow("method name") << control << QVariantList{}
                                 << "Cannot send the method name: it holds a character that XML "
                                    "cannot carry"
                                 << false;
}

// Nothing reaches the server; fault 3 and finished() come once each, from the event loop.
void tst_EndToEnd::unsendableCalls()
{
    QFETCH(QString, method);
    QFETCH(QVariantList, args);
    QFETCH(QString, text);
    QFETCH(bool, warned);

    CallRecorder queryRecorder;
    // Created by hand so that it is watched before call() runs; a fault sent from inside call()
    // would then show up in the isEmpty() check.
    Query *query = Query::create(QStringLiteral("id"), client);
    queryRecorder.watch(query);
    // ignoreMessage() does more than silence the warning: Qt Test fails the test if the message
    // never comes.
    if (warned)
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Failed to marshal")));
    query->call(peer.url(), method, args, {});
    QVERIFY(queryRecorder.outcomes.isEmpty());
    QVERIFY(queryRecorder.waitFor(2));
    QCOMPARE(queryRecorder.outcomes[0].kind, Outcome::Fault);
    QCOMPARE(queryRecorder.outcomes[0].code, int(Ostrel::UnsendableValueError));
    QCOMPARE(queryRecorder.outcomes[0].text, text);
    QCOMPARE(queryRecorder.outcomes[0].id, QVariant(QStringLiteral("id")));
    QCOMPARE(queryRecorder.outcomes[1].kind, Outcome::Finished);

    // A later call's round trip lets anything still owed arrive: nothing does, and the
    // server saw no request of the refused call.
    const Outcome body = callAndWait(QStringLiteral("last_body"), {});
    QCOMPARE(body.kind, Outcome::Message);
    QVERIFY(!body.values.value(0).toByteArray().contains("refused"));
    QCOMPARE(queryRecorder.outcomes.size(), 2);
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
    // Expect would make the client wait for an interim reply before sending the body. The map is
    // case-sensitive, and the lower-case lookups above it succeed, so the absence of the
    // lower-case name means something.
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
        // The id ties a reply to its call, whatever order the replies come in: id 7 has to bring
        // 1007.
        QCOMPARE(o.values, QVariantList{o.id.toInt() + 1000});
        ids.insert(o.id.toInt());
    }
    // The set drops duplicates, so 50 entries mean that no call was answered twice in place of
    // another.
    QCOMPARE(ids.size(), calls);
    // Retried because the queries are deleted only after they have reported their outcomes.
    QTRY_VERIFY(client->findChildren<Query *>().isEmpty());
}

// Gives -1 when no outcome arrives in time or when it carries no value, which QTRY_COMPARE simply
// retries. The probe has its own client and recorder so that it adds nothing to the outcomes under
// test.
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
    // Both calls have to be running on the server before the client goes, or the test would not
    // cover transfers in flight.
    QTRY_COMPARE(callsRunningOnServer(), 2);
    delete client;

    // A call made now that sleeps longer is answered after the abandoned ones would have
    // been: once its outcome is in, theirs cannot be on the way any more. It also shows
    // that the transport is still sound for the next client.
    client = new Client(peer.url());
    const Outcome outcome = callAndWait(QStringLiteral("sleep"), {2});
    QCOMPARE(outcome.values, QVariantList{2});
    // The one outcome belongs to the new call; a report from either abandoned call would make it
    // two or more.
    QCOMPARE(recorder->outcomes.size(), 1);
}

// A receiver that makes a call and waits for its outcome in a nested event loop, as code
// written in a synchronous style does, gets it: the call starts from the nested loop.
void tst_EndToEnd::receiverWaitsForItsOwnCall()
{
    CallRecorder inner;
    QVariantList innerValues;
    recorder->onOutcome = [&](const Outcome &outcome) {
        // Only a message starts the inner call; any other outcome of the outer call is left alone.
        if (outcome.kind != Outcome::Message)
            return;
        client->call(QStringLiteral("add"), QVariantList{2, 3}, &inner, CallRecorder::messageSlot,
                     &inner, CallRecorder::faultSlot);
        if (inner.waitFor(1))
            innerValues = inner.outcomes.first().values;
    };
    // The sums differ, 2 outside and 5 inside, so a mix-up of the two replies would be noticed.
    const Outcome outer = callAndWait(QStringLiteral("add"), {1, 1});
    QCOMPARE(outer.values, QVariantList{2});
    QCOMPARE(innerValues, QVariantList{5});
}

// Runs on a QCoreApplication, which gives the tests an event loop without needing a display.
QTEST_GUILESS_MAIN(tst_EndToEnd)
#include "tst_endtoend.moc"
