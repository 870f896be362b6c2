// Batches: several calls in one system.multicall, against Python's xmlrpc.server (with and
// without system.multicall) and, for the shapes other servers answer in, the in-process
// HTTP server.

#include "batch.h"
#include "callrecorder.h"
#include "client.h"
#include "faultcodes.h"
#include "httpserver.h"
#include "logcapture.h"
#include "query.h"
#include "xmlrpcpeer.h"

#include <QtTest>

using Ostrel::Batch;
using Ostrel::Client;
using Ostrel::FaultOrigin;
using Ostrel::Query;
using Outcome = CallRecorder::Outcome;

// Sends batches of calls to real and in-process servers and checks what reaches the receivers of
// each entry. A test adds entries to a Batch made on the client, sends it and runs the event loop
// until finished(); by then Receiver has turned the entries' signals into Report records, which
// the test compares with expected values, fault codes and origins. The client and receiver are
// made anew for every test run, while the two Python peers are started once and shared. The server
// address, leading arguments and result shape are set before send(). The metatype declarations let
// both enums be columns of the test data tables.
Q_DECLARE_METATYPE(Batch::ResultShape)
Q_DECLARE_METATYPE(FaultOrigin)

namespace {

// What one entry reported, seen from its receivers.
struct Report
{
    QVariant id;
    bool fault = false;
    QVariantList values;
    // Stays 0 for a message, so comparing it with a fault code other than 0 also shows that a
    // fault arrived.
    int code = 0;
    QString text;
    // Set by the fault slot alone; a message leaves it at None.
    FaultOrigin origin = FaultOrigin::None;
    bool finishedInReceiver = false; // isFinished() of sender() while its receiver ran
};

// A receiver in the string form, which reads the entry's query through sender().
class Receiver : public QObject
{
    Q_OBJECT
public:
    // In order of arrival. For a multicall that was answered the tests index it by entry; where
    // entries may end in any order they sort it with byId() first.
    QList<Report> reports;

public Q_SLOTS:
    void message(const QList<QVariant> &values, const QVariant &id)
    {
        Report report;
        report.id = id;
        report.values = values;
        // Must be read here: sender() is valid only while the slot runs, and the entry is a child
        // of the batch, which is deleted after finished().
        report.finishedInReceiver = entry()->isFinished();
        reports << report;
    }
    void fault(int code, const QString &text, const QVariant &id)
    {
        Report report;
        report.id = id;
        report.fault = true;
        report.code = code;
        report.text = text;
        // The slot's arguments do not carry the origin, so it is taken from the query itself.
        report.origin = entry()->faultOrigin();
        report.finishedInReceiver = entry()->isFinished();
        reports << report;
    }

private:
    // Works only inside a slot that a signal called. Elsewhere sender() is null, and the slots use
    // the result without testing it.
    Query *entry() const { return qobject_cast<Query *>(sender()); }
};

// Sorts its own copy, so the receiver's list keeps the order of arrival. The ids must be distinct
// numbers: toInt() gives 0 for a text such as "echo", and std::sort promises no order among
// equals.
QList<Report> byId(QList<Report> reports)
{
    std::sort(reports.begin(), reports.end(),
              [](const Report &a, const Report &b) { return a.id.toInt() < b.id.toInt(); });
    return reports;
}

// The argument is a whole value element, tags included, and becomes the only param.
QByteArray response(const QByteArray &value)
{
    return "<methodResponse><params><param>" + value + "</param></params></methodResponse>";
}

// The text goes in as it stands, without escaping, so it must be valid XML content. Unlike
// response(), this adds the value tags itself, and the untyped value reads as a string.
QByteArray faultResponse(int code, const QByteArray &text)
{
    return "<methodResponse><fault><value><struct><member><name>faultCode</name><value><int>"
        + QByteArray::number(code)
        + "</int></value></member><member><name>faultString</name><value>" + text
        + "</value></member></struct></value></fault></methodResponse>";
}

} // namespace

// Qt Test calls initTestCase() once, then init() and cleanup() around each test function, and
// around each row where a _data function supplies rows.
class tst_Batch : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void entriesReportOnTheirOwn();
    void functorReceivers();
    void leadingArgumentsInEachEntry();
    void singleCallFallback_data();
    void singleCallFallback();
    void unsendableEntryFaultsAlone();
    void resultShapes_data();
    void resultShapes();
    void wholeMulticallFault_data();
    void wholeMulticallFault();
    void fallbackOnMethodNotFound();
    void addAndSendAfterSend();
    void emptyBatch();
    void abortReachesEveryEntry();
    void deletedBatchReportsNothing();

private:
    // Sends and waits for finished(); false if it did not come.
    bool sendAndWait(Batch *batch);

    // Shared by all tests, so a call left running by one test can still occupy the peer during the
    // next.
    XmlRpcPeer multicallPeer;
    XmlRpcPeer plainPeer; // without system.multicall
    // New for each run, so a URL or leading arguments set by one test do not carry over to
    // another.
    Client *client = nullptr;
    Receiver *receiver = nullptr;
};

void tst_Batch::initTestCase()
{
    // Given before start() and to this peer alone; plainPeer has to run without the option for the
    // fallback test.
    multicallPeer.extraArguments = QStringList{QStringLiteral("--multicall")};
    QVERIFY(multicallPeer.start());
    QVERIFY(plainPeer.start());
}

void tst_Batch::init()
{
    // Points at the peer that knows system.multicall; tests that need another server call setUrl()
    // before sending.
    client = new Client(multicallPeer.url());
    receiver = new Receiver;
}

void tst_Batch::cleanup()
{
    // Batches are children of the client, so one that a failed test left behind goes here, while
    // the receiver it reports to still exists.
    delete client;
    delete receiver;
}

bool tst_Batch::sendAndWait(Batch *batch)
{
    // The spy is connected before send(), so no emission can be missed.
    QSignalSpy finished(batch, &Batch::finished);
    batch->send();
    // The wait is up to 20 seconds. It relies on finished() coming from the event loop and not
    // from inside send(), which emptyBatch() checks; the count refuses a second emission. The
    // batch deletes itself afterwards, so callers must not use the pointer once this returns.
    return finished.wait(20000) && finished.size() == 1;
}

// Four entries share one multicall, and the third fails on the server: its fault must not disturb
// the answers before and after it.
void tst_Batch::entriesReportOnTheirOwn()
{
    auto *batch = new Batch(client);
    QCOMPARE(batch->parent(), client);
    QCOMPARE(batch->resultShape(), Batch::Auto);
    QVERIFY(batch->singleCallFallback());
    // The leading 1 is what SLOT() puts before a signature, and the types are in Qt's normalized
    // form, without const and reference.
    const char *m = "1message(QList<QVariant>,QVariant)";
    const char *f = "1fault(int,QString,QVariant)";
    Query *echo = batch->add(QStringLiteral("echo"), {1, QStringLiteral("x")}, receiver, m,
                             receiver, f, QStringLiteral("echo"));
    batch->add(QStringLiteral("add"), {2, 3}, receiver, m, receiver, f, 2);
    batch->add(QStringLiteral("fail"), {7, QStringLiteral("no")}, receiver, m, receiver, f, 3);
    batch->add(QStringLiteral("struct_answer"), {}, receiver, m, receiver, f, 4);
    QCOMPARE(batch->count(), 4);
    QCOMPARE(echo->parent(), batch);
    // The batch is deleted on its own, so only a guarded pointer can be tested afterwards.
    const QPointer<Batch> alive(batch);
    QVERIFY(sendAndWait(batch));

    QCOMPARE(receiver->reports.size(), 4);
    const Report &first = receiver->reports.at(0);
    QCOMPARE(first.id, QVariant(QStringLiteral("echo")));
    // Two levels of list: the outer one holds the values of the response, and its single value is
    // the array in which echo returns its parameters, 1 and "x".
    QCOMPARE(first.values, QVariantList{QVariant(QVariantList{1, QStringLiteral("x")})});
    QVERIFY(first.finishedInReceiver);
    QCOMPARE(receiver->reports.at(1).values, QVariantList{5});
    const Report &failed = receiver->reports.at(2);
    QVERIFY(failed.fault);
    QCOMPARE(failed.id, QVariant(3));
    QCOMPARE(failed.code, 7);
    QCOMPARE(failed.text, QStringLiteral("no"));
    QCOMPARE(failed.origin, FaultOrigin::Server);
    // The same values as a call of its own gets.
    const Outcome single = CallRecorder::callAndWait(client, QStringLiteral("struct_answer"));
    QCOMPARE(receiver->reports.at(3).values, single.values);
    QTRY_VERIFY(!alive); // deleted after finished(), as a query is
}

// Covers a functor for messages only, one for faults only, and an entry without receivers whose
// query is watched from outside. The lambdas write to locals by reference, which is sound because
// sendAndWait() returns only after the entries have reported.
void tst_Batch::functorReceivers()
{
    auto *batch = new Batch(client);
    QVariantList values;
    QVariant valueId;
    int code = 0;
    batch->add(
        QStringLiteral("add"), {40, 2}, this,
        [&](const QVariantList &v, const QVariant &id) {
            values = v;
            valueId = id;
        },
        nullptr, QStringLiteral("sum"));
    // The functor takes just the first of the fault's arguments, the code; the text and id are
    // dropped.
    batch->add(QStringLiteral("fail"), {9, QStringLiteral("x")}, this, nullptr,
               [&](int c) { code = c; });
    // Even without receivers the entry's query emits its message once. The spy has to be attached
    // before the batch is sent.
    Query *bare = batch->add(QStringLiteral("echo"), {});
    QSignalSpy bareMessages(bare, &Query::message);
    QVERIFY(sendAndWait(batch));
    QCOMPARE(values, QVariantList{42});
    QCOMPARE(valueId, QVariant(QStringLiteral("sum")));
    QCOMPARE(code, 9);
    QCOMPARE(bareMessages.size(), 1);
}

// aria2 wants its secret first in every batched call, and never in system.multicall's own
// parameters, which Python's server would refuse.
void tst_Batch::leadingArgumentsInEachEntry()
{
    client->setLeadingArguments({QStringLiteral("token:s3cret")});
    auto *batch = new Batch(client);
    batch->add(QStringLiteral("echo"), {1}, receiver, "1message(QList<QVariant>,QVariant)",
               receiver, "1fault(int,QString,QVariant)");
    batch->add(QStringLiteral("echo"), {}, receiver, "1message(QList<QVariant>,QVariant)", receiver,
               "1fault(int,QString,QVariant)");
    QVERIFY(sendAndWait(batch));
    QCOMPARE(receiver->reports.size(), 2);
    // echo returns what it was given, so the answer shows the leading argument placed before the
    // entry's own parameter. The second entry has no parameters and gets back the leading argument
    // alone.
    QCOMPARE(receiver->reports.at(0).values,
             QVariantList{QVariant(QVariantList{QStringLiteral("token:s3cret"), 1})});
    QCOMPARE(receiver->reports.at(1).values,
             QVariantList{QVariant(QVariantList{QStringLiteral("token:s3cret")})});
}

void tst_Batch::singleCallFallback_data()
{
    QTest::addColumn<bool>("fallback");
    QTest::newRow("on: each entry as a call") << true;
    QTest::newRow("off: the fault reaches every entry") << false;
}

// Python's server without system.multicall answers it with fault 1, "method ... is not
// supported".
void tst_Batch::singleCallFallback()
{
    QFETCH(bool, fallback);
    client->setUrl(plainPeer.url());
    // Shows that a fallback call carries the leading argument exactly once: echo must return
    // "lead" and 1, not "lead" twice.
    client->setLeadingArguments({QStringLiteral("lead")});
    auto *batch = new Batch(client);
    batch->setSingleCallFallback(fallback);
    batch->add(QStringLiteral("echo"), {1}, receiver, "1message(QList<QVariant>,QVariant)",
               receiver, "1fault(int,QString,QVariant)", 1);
    // Unknown to the server, so it faults in both rows, but for different reasons: with the
    // fallback its own call is refused, without it the multicall is.
    batch->add(QStringLiteral("no.such"), {}, receiver, "1message(QList<QVariant>,QVariant)",
               receiver, "1fault(int,QString,QVariant)", 2);
    QVERIFY(sendAndWait(batch));
    QCOMPARE(receiver->reports.size(), 2);
    const QList<Report> reports = byId(receiver->reports); // calls of their own end in any order
    const Report &echo = reports.at(0);
    const Report &failed = reports.at(1);
    QCOMPARE(echo.id, QVariant(1));
    QCOMPARE(failed.id, QVariant(2));
    if (fallback) {
        QCOMPARE(echo.values, QVariantList{QVariant(QVariantList{QStringLiteral("lead"), 1})});
        // The code is 1 in both rows, so only the method named in the text tells the fault of this
        // call from that of the multicall.
        QCOMPARE(failed.code, 1);
        QVERIFY2(failed.text.contains(QLatin1String("no.such")), qPrintable(failed.text));
        QCOMPARE(failed.origin, FaultOrigin::Server);
    } else {
        for (const Report &report : {echo, failed}) {
            QVERIFY(report.fault);
            QCOMPARE(report.code, 1);
            QVERIFY2(report.text.contains(QLatin1String("system.multicall")),
                     qPrintable(report.text));
            QCOMPARE(report.origin, FaultOrigin::Server);
        }
    }
}

// A QDate cannot be sent, so that entry faults locally with origin Call, while the other entry
// still goes to the server and gets 1 + 1 = 2.
void tst_Batch::unsendableEntryFaultsAlone()
{
    auto *batch = new Batch(client);
    batch->add(QStringLiteral("echo"), {QDate(2024, 5, 17)}, receiver,
               "1message(QList<QVariant>,QVariant)", receiver, "1fault(int,QString,QVariant)", 1);
    batch->add(QStringLiteral("add"), {1, 1}, receiver, "1message(QList<QVariant>,QVariant)",
               receiver, "1fault(int,QString,QVariant)", 2);
    // Must precede the send that logs the warning. Qt Test also fails the test if the expected
    // message never comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to marshal")));
    QVERIFY(sendAndWait(batch));
    QCOMPARE(receiver->reports.size(), 2);
    // Sorted by id, so the checks do not depend on whether the local fault or the server's answer
    // is reported first.
    const QList<Report> reports = byId(receiver->reports);
    QCOMPARE(reports.at(0).code, int(Ostrel::UnsendableValueError));
    QCOMPARE(reports.at(0).text, QStringLiteral("Cannot send a value of type QDate (parameter 1)"));
    QCOMPARE(reports.at(0).origin, FaultOrigin::Call);
    QCOMPARE(reports.at(1).values, QVariantList{2});
}

void tst_Batch::resultShapes_data()
{
    QTest::addColumn<Batch::ResultShape>("shape");
    QTest::addColumn<QByteArray>("results"); // the array's data, for three entries
    QTest::addColumn<QVariantList>("expected"); // each entry's values, or its fault code

    // A fault is a bare struct in both shapes; only successful results differ in being wrapped or
    // not.
    const QByteArray fault = "<value><struct><member><name>faultCode</name><value><int>10"
                             "</int></value></member><member><name>faultString</name>"
                             "<value>BAD_NAME</value></member></struct></value>";
    // Each successful result sits in an array of one element: 1 arrives as an array holding 1.
    const QByteArray wrapped = "<value><array><data><value><int>1</int></value></data>"
                               "</array></value><value><array><data><value>RUNNING</value>"
                               "</data></array></value>"
        + fault;
    const QByteArray bare = "<value><int>1</int></value><value>RUNNING</value>" + fault;
    // A string where the other items are lists: resultShapes() tells an expected fault from
    // expected values by this type.
    const QVariant faulted(QStringLiteral("fault 10"));
    QTest::newRow("auto, wrapped (aria2, rtorrent, Python)")
        << Batch::Auto << wrapped
        << QVariantList{QVariantList{1}, QVariantList{QStringLiteral("RUNNING")}, faulted};
    QTest::newRow("auto, bare (supervisord)")
        << Batch::Auto << bare
        << QVariantList{QVariantList{1}, QVariantList{QStringLiteral("RUNNING")}, faulted};
    // A one-element array among bare values is a value of its own.
    QTest::newRow("auto, bare with an array")
        << Batch::Auto
        << "<value><array><data><value><int>1</int></value></data></array></value>"
           "<value>RUNNING</value>"
            + fault
        << QVariantList{QVariantList{QVariantList{1}}, QVariantList{QStringLiteral("RUNNING")},
                        faulted};
    // The same bytes as in the first row, but with the shape fixed to Bare the arrays are no
    // wrapping: the first entry's single value is the list holding 1, not 1 itself.
    QTest::newRow("bare, all arrays")
        << Batch::Bare << wrapped
        << QVariantList{QVariantList{QVariantList{1}},
                        QVariantList{QVariantList{QStringLiteral("RUNNING")}}, faulted};
    // With the shape fixed to Wrapped, RUNNING without an array breaks the shape. Only that entry
    // gets fault 1; its neighbours keep their results.
    QTest::newRow("wrapped, a bare value faults its entry")
        << Batch::Wrapped
        << "<value><array><data><value><int>1</int></value></data></array>"
           "</value><value>RUNNING</value>"
            + fault
        << QVariantList{QVariantList{1}, QStringLiteral("fault 1"), faulted};
    // With fewer results than calls no result is assigned to any entry, so all three fault,
    // including those that a result could have been counted off to.
    QTest::newRow("two results for three calls")
        << Batch::Auto << QByteArray("<value><int>1</int></value><value>RUNNING</value>")
        << QVariantList{QStringLiteral("fault 1"), QStringLiteral("fault 1"),
                        QStringLiteral("fault 1")};
}

void tst_Batch::resultShapes()
{
    QFETCH(Batch::ResultShape, shape);
    QFETCH(QByteArray, results);
    QFETCH(QVariantList, expected);

    HttpServer server;
    server.enqueue(HttpServer::Response::ok(
        response("<value><array><data>" + results + "</data></array></value>")));
    client->setUrl(server.url());
    auto *batch = new Batch(client);
    batch->setResultShape(shape);
    QCOMPARE(batch->resultShape(), shape);
    // Three entries, to match the three results that the rows are written for; their names do not
    // affect the canned answer.
    for (const char *method : {"supervisor.getPID", "supervisor.getState", "supervisor.nope"})
        batch->add(QLatin1String(method), {}, receiver, "1message(QList<QVariant>,QVariant)",
                   receiver, "1fault(int,QString,QVariant)");
    QVERIFY(sendAndWait(batch));
    // One request even in the rows that end in fault 1: a misshapen answer does not set off the
    // single-call fallback, which is on by default.
    QCOMPARE(server.requests.size(), 1);
    QVERIFY(server.requests.at(0).body.contains("<methodName>system.multicall</methodName>"));
    QCOMPARE(receiver->reports.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const Report &report = receiver->reports.at(i);
        if (expected.at(i).userType() == QMetaType::QString) {
            // Compares by text, so code 10 must match the expected "fault 10". Code 10 comes from
            // the server's struct and has origin Server; code 1 is raised over the shape of the
            // answer and has origin Response.
            QCOMPARE(QStringLiteral("fault %1").arg(report.code), expected.at(i).toString());
            QCOMPARE(report.origin,
                     report.code == 10 ? FaultOrigin::Server : FaultOrigin::Response);
        } else {
            QVERIFY(!report.fault);
            QCOMPARE(report.values, expected.at(i).toList());
        }
    }
}

void tst_Batch::wholeMulticallFault_data()
{
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("code");
    QTest::addColumn<FaultOrigin>("origin");
    QTest::newRow("server fault") << false << 42 << FaultOrigin::Server;
    QTest::newRow("connection refused")
        << true << int(Ostrel::ConnectionRefusedError) << FaultOrigin::Transport;
}

// Every entry gets the fault of the multicall as a whole.
void tst_Batch::wholeMulticallFault()
{
    QFETCH(bool, refused);
    QFETCH(int, code);
    QFETCH(FaultOrigin, origin);
    HttpServer server;
    // Used only by the first row; in the other the client is sent to an address that refuses the
    // connection. The fallback stays on, and with one answer queued the row also shows that fault
    // 42 is passed on instead of starting single calls.
    server.enqueue(HttpServer::Response::ok(faultResponse(42, "too busy")));
    client->setUrl(refused ? refusingUrl() : server.url());
    auto *batch = new Batch(client);
    for (int id = 1; id <= 2; ++id)
        batch->add(QStringLiteral("m"), {}, receiver, "1message(QList<QVariant>,QVariant)",
                   receiver, "1fault(int,QString,QVariant)", id);
    QVERIFY(sendAndWait(batch));
    QCOMPARE(receiver->reports.size(), 2);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(receiver->reports.at(i).id, QVariant(i + 1));
        QCOMPARE(receiver->reports.at(i).code, code);
        QCOMPARE(receiver->reports.at(i).origin, origin);
    }
}

// -32601 is "method not found" in the conventions for fault codes.
void tst_Batch::fallbackOnMethodNotFound()
{
    // Answers are queued in order: the first refuses the multicall, and the next two serve the
    // single calls that replace it.
    HttpServer server;
    server.enqueue(HttpServer::Response::ok(faultResponse(-32601, "Method not found")));
    server.enqueue(HttpServer::Response::ok(response("<value><int>1</int></value>")));
    server.enqueue(HttpServer::Response::ok(response("<value><int>2</int></value>")));
    client->setUrl(server.url());
    auto *batch = new Batch(client);
    batch->add(QStringLiteral("first"), {}, receiver, "1message(QList<QVariant>,QVariant)",
               receiver, "1fault(int,QString,QVariant)");
    batch->add(QStringLiteral("second"), {}, receiver, "1message(QList<QVariant>,QVariant)",
               receiver, "1fault(int,QString,QVariant)");
    QVERIFY(sendAndWait(batch));
    // One multicall and two single calls.
    QCOMPARE(server.requests.size(), 3);
    // Each a call of its own, in whichever order they arrive.
    const QByteArray singles = server.requests.at(1).body + server.requests.at(2).body;
    QVERIFY(singles.contains("<methodName>first</methodName>"));
    QVERIFY(singles.contains("<methodName>second</methodName>"));
    QVERIFY(!singles.contains("system.multicall"));
    QCOMPARE(receiver->reports.size(), 2);
    // Either call may take either answer, so only the total is checked. A faulted entry has no
    // values and would bring the sum below 2.
    QCOMPARE(receiver->reports.at(0).values.size() + receiver->reports.at(1).values.size(), 2);
}

// A second add() or send() is refused with a warning and changes nothing: the count stays 1 and
// the batch already under way still finishes.
void tst_Batch::addAndSendAfterSend()
{
    auto *batch = new Batch(client);
    batch->add(QStringLiteral("echo"), {});
    // Connected before the first send(), since sendAndWait() cannot be used when more calls have
    // to follow the send at once.
    QSignalSpy finished(batch, &Batch::finished);
    const LogCapture log;
    batch->send();
    QCOMPARE(batch->add(QStringLiteral("echo"), {}), nullptr);
    batch->send();
    QCOMPARE(log.warnings(),
             QStringList({QStringLiteral("Cannot add to a batch that has been sent"),
                          QStringLiteral("Cannot send a batch that has been sent")}));
    QCOMPARE(batch->count(), 1);
    QVERIFY(finished.wait(20000));
}

void tst_Batch::emptyBatch()
{
    // Guarded because the batch deletes itself even when it had nothing to send, and the last
    // check waits for that.
    QPointer<Batch> batch = new Batch(client);
    QSignalSpy finished(batch, &Batch::finished);
    batch->send();
    QCOMPARE(finished.size(), 0); // not from inside send()
    QVERIFY(finished.wait(20000));
    QTRY_VERIFY(!batch);
}

void tst_Batch::abortReachesEveryEntry()
{
    auto *batch = new Batch(client);
    for (int id = 1; id <= 2; ++id)
        batch->add(QStringLiteral("sleep"), {20}, receiver, "1message(QList<QVariant>,QVariant)",
                   receiver, "1fault(int,QString,QVariant)", id);
    QSignalSpy finished(batch, &Batch::finished);
    batch->send();
    // Each try makes a new call to the peer, until it reports one call running. Only then is the
    // abort sure to hit a multicall that the server is working on, not one still on its way.
    QTRY_COMPARE(CallRecorder::callAndWait(client, QStringLiteral("calls_running")).values,
                 QVariantList{1});
    batch->abort();
    QVERIFY(receiver->reports.isEmpty()); // from the event loop
    QVERIFY(finished.wait(20000));
    QCOMPARE(receiver->reports.size(), 2);
    for (const Report &report : qAsConst(receiver->reports)) {
        QCOMPARE(report.code, int(Ostrel::CallAbortedError));
        QCOMPARE(report.origin, FaultOrigin::Call);
    }
    // Retried, as the aborted call may leave the client's list only after the event loop has run.
    QTRY_VERIFY(client->pendingCalls().isEmpty());
}

void tst_Batch::deletedBatchReportsNothing()
{
    auto *batch = new Batch(client);
    batch->add(QStringLiteral("sleep"), {20}, receiver, "1message(QList<QVariant>,QVariant)",
               receiver, "1fault(int,QString,QVariant)");
    batch->send();
    // The batch counts as one call of the client, not as one for each entry.
    QCOMPARE(client->pendingCalls().size(), 1); // the multicall
    delete batch;
    // Checked without a turn of the event loop: deleting the batch takes its multicall off the
    // list at once.
    QVERIFY(client->pendingCalls().isEmpty());
    // A later call's round trip lets anything still owed arrive: nothing does.
    QCOMPARE(CallRecorder::callAndWait(client, QStringLiteral("calls_running")).kind,
             Outcome::Message);
    QVERIFY(receiver->reports.isEmpty());
}

// Gives the tests a QCoreApplication, enough for the event loop and without a display. The moc
// output is included after it because classes with Q_OBJECT are defined in this source file.
QTEST_GUILESS_MAIN(tst_Batch)
#include "tst_batch.moc"
