// Calls an application holds: the query start() hands out, functor receivers, aborting,
// the list of pending calls, and destroying queries and clients in every order Qt allows.

#include "callrecorder.h"
#include "client.h"
#include "faultcodes.h"
#include "httpserver.h"
#include "logcapture.h"
#include "query.h"
#include "scriptedtransport.h"

#include <QThread>
#include <QtTest>

#include <functional>
#include <memory>

using Ostrel::Client;
using Ostrel::Query;
using Outcome = CallRecorder::Outcome;

namespace {
// Puts calls through aborts, deletions and thread changes, then checks which outcomes are reported
// and in what order. init() gives each run a fresh HttpServer, Client and CallRecorder, and
// cleanup() removes them, the client first. Tests that need real connections or replies use that
// server; tests that need exact timing create a ScriptedTransport, whose jobs stay open until
// finish() completes them. The table-driven tests keep whole actions in their rows, as MakeCall or
// HardOrder, so that one test body serves many forms of call or many orders of events.
const QByteArray okResponse
    = "<methodResponse><params><param><value>ok</value></param></params></methodResponse>";
// The code 7 and the text no are what functorReceivers() expects. faultOrigins_data() replaces the
// exact bytes <int>7</int> to get another code, so that spelling has to stay.
const QByteArray faultResponse
    = "<methodResponse><fault><value><struct>"
      "<member><name>faultCode</name><value><int>7</int></value></member>"
      "<member><name>faultString</name><value>no</value></member>"
      "</struct></value></fault></methodResponse>";
const QString method = QStringLiteral("demo.echo");

// Completes a scripted job with the given body. Outcomes are reported before this returns:
// abortAfterTheOutcomeDoesNothing() and pendingAndFinished() check them without running the event
// loop.
void finish(ScriptedJob *job, const QByteArray &body = okResponse)
{
    job->deliver(body);
    job->finish();
}

// A receiver with member functions of both signatures, for member-pointer receivers.
class Receiver : public QObject
{
    Q_OBJECT
public:
    void onResult(const QList<QVariant> &values, const QVariant &id)
    {
        results.append(values);
        ids.append(id);
    }
    // Takes only the code, the first argument of a fault; a receiver may leave out trailing
    // arguments.
    void onFault(int code) { codes.append(code); }

    QList<QVariantList> results;
    QVariantList ids;
    QList<int> codes;
};

// A thread with an event loop, ended and waited for on destruction.
struct RunningThread
{
    RunningThread() { thread.start(); }
    // Destroying a QThread that is still running ends the program, so the event loop is told to
    // quit and the thread is waited for first.
    ~RunningThread()
    {
        thread.quit();
        thread.wait();
    }
    QThread thread;
};
} // namespace

// Makes one call with a receiver object; a row of stringLiteralsAreStrings.
using MakeCall = std::function<void(Client *, QObject *)>;
// QFETCH and addColumn work through Qt's meta-type system, which has to know a type before it can
// be a column.
Q_DECLARE_METATYPE(MakeCall)

// What a hard order acts on: the client (which it may delete, then setting it to null),
// the three queries (ids 0, 1 and 2) and the context object of their receivers.
struct Scene
{
    Client *client;
    // Each QPointer turns null when its query is destroyed, which is how the test finds out at the
    // end that none is left.
    QList<QPointer<Query>> queries;
    QObject *context;
};

// One hard order of deletions and aborts: `act` runs at the moment `when` says.
struct HardOrder
{
    // First means the first outcome reported at all. Jobs are finished in the order of their
    // index, so in these tests it is the outcome of query 0.
    enum When { InMessageOfFirst, InFaultOfFirst, BeforeAnyOutcome };
    When when;
    std::function<void(Scene &scene)> act;
};
Q_DECLARE_METATYPE(HardOrder)
Q_DECLARE_METATYPE(HttpServer::Response)
Q_DECLARE_METATYPE(Ostrel::FaultOrigin)

class tst_HeldCalls : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void deleteLaterOfAChildThenTheClient();
    void startHandsOutTheQuery();
    void startFromAnotherThread();
    void functorReceivers();
    void functorContextGoneOrElsewhere();
    void abortEndsTheTransfer();
    void abortWithoutTransfer_data();
    void abortWithoutTransfer();
    void abortAfterTheOutcomeDoesNothing();
    void abortFromAnotherThreadWarns();
    void abortAll();
    void pendingAndFinished();
    void stringLiteralsAreStrings_data();
    void stringLiteralsAreStrings();
    void hardOrders_data();
    void hardOrders();
    void faultOrigins_data();
    void faultOrigins();

private:
    HttpServer *server = nullptr;
    // A test that deletes the client itself has to set this to null, because cleanup() deletes
    // whatever it still points to.
    Client *client = nullptr;
    CallRecorder *recorder = nullptr;
};

void tst_HeldCalls::init()
{
    server = new HttpServer;
    QVERIFY(server->isListening());
    server->defaultResponse = HttpServer::Response::ok(okResponse);
    client = new Client(server->url());
    recorder = new CallRecorder;
}

void tst_HeldCalls::cleanup()
{
    // The client goes first, taking its unfinished calls with it while the recorder and the server
    // still exist.
    delete client;
    client = nullptr;
    delete recorder;
    delete server;
    // deleteLater() normally waits for the event loop. Carrying out the pending deletions here
    // keeps such objects from living on into the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// What a new user tried: cancel one call by deleting its query, then delete the client.
void tst_HeldCalls::deleteLaterOfAChildThenTheClient()
{
    HttpServer::Response silent;
    // The server reads the request but never replies, so both calls are still in flight when the
    // deletions happen.
    silent.ending = HttpServer::Response::NeverAnswer;
    server->defaultResponse = silent;
    client->call(method, 1, recorder, CallRecorder::messageSlot, recorder, CallRecorder::faultSlot);
    client->call(method, 2, recorder, CallRecorder::messageSlot, recorder, CallRecorder::faultSlot);
    QTRY_COMPARE(server->requests.size(), 2);
    // call() was used without keeping a handle, but each query is a child of the client and can be
    // found that way.
    QPointer<Query> cancelled = client->findChildren<Query *>().constFirst();
    cancelled->deleteLater();
    QTRY_VERIFY(cancelled.isNull());
    QCOMPARE(client->pendingCalls().size(), 1);
    delete client;
    client = nullptr;
    // Time for a late report to show up. Neither deleting a query nor deleting the client counts
    // as an outcome, so the recorder stays empty.
    QTest::qWait(50);
    QVERIFY(recorder->outcomes.isEmpty());
}

void tst_HeldCalls::startHandsOutTheQuery()
{
    Query *query = client->start(method, {1}, QStringLiteral("mine"));
    QVERIFY(query);
    QCOMPARE(query->parent(), client);
    QCOMPARE(client->pendingCalls(), QList<Query *>{query});
    // Connected after start() returned, and still in time for the outcome.
    recorder->watch(query);
    QPointer<Query> guard(query);
    // Two outcomes are expected because watch() also records finished(), which follows the
    // message.
    QVERIFY(recorder->waitFor(2));
    QCOMPARE(recorder->outcomes[0].kind, Outcome::Message);
    QCOMPARE(recorder->outcomes[0].values, QVariantList{QStringLiteral("ok")});
    QCOMPARE(recorder->outcomes[0].id, QVariant(QStringLiteral("mine")));
    QCOMPARE(recorder->outcomes[1].query, query);
    QTRY_VERIFY(guard.isNull()); // the client still deletes it
    QCOMPARE(server->requests.size(), 1);
    QVERIFY(server->requests[0].body.contains("<value><int>1</int></value>"));
}

void tst_HeldCalls::startFromAnotherThread()
{
    LogCapture log;
    // Starts as a non-null address that is never dereferenced. The comparison with nullptr below
    // then proves that start() ran and returned null, rather than that the variable was left
    // untouched.
    Query *query = reinterpret_cast<Query *>(1);
    QThread *thread = QThread::create([&] { query = client->start(method, {}); });
    thread->start();
    // This thread is blocked here and runs no event loop, so start() cannot pass the call over to
    // it and has to refuse by itself.
    QVERIFY(thread->wait(20000));
    delete thread;
    QCOMPARE(query, nullptr);
    QCOMPARE(log.warnings().size(), 1);
    QVERIFY(log.warnings()[0].contains(QLatin1String("Cannot execute call to")));
    QVERIFY(client->pendingCalls().isEmpty());
}

void tst_HeldCalls::functorReceivers()
{
    Receiver receiver;
    QVariantList values;
    int faultCode = 0;
    QString faultText;
    // Lambdas taking all or the leading arguments, and member functions.
    client->call(
        method, QVariantList{1, 2}, &receiver,
        [&](const QVariantList &received) { values = received; }, nullptr);
    // The trailing 42 is the call's id, which onResult receives as its second argument.
    client->call(method, 3, &receiver, &Receiver::onResult, &Receiver::onFault, 42);
    server->enqueue(HttpServer::Response::ok(okResponse));
    server->enqueue(HttpServer::Response::ok(okResponse));
    // The two calls are independent and may finish in either order, so each result gets its own
    // wait.
    QTRY_COMPARE(receiver.results.size(), 1);
    QTRY_COMPARE(values, QVariantList{QStringLiteral("ok")});
    QCOMPARE(receiver.ids, QVariantList{42});

    // Changed only after both earlier calls have been answered, so the fault can reach only the
    // calls made below.
    server->defaultResponse = HttpServer::Response::ok(faultResponse);
    client->call(
        method, QStringList{QStringLiteral("a"), QStringLiteral("b")}, &receiver, nullptr,
        [&](int code, const QString &text, const QVariant &) {
            faultCode = code;
            faultText = text;
        },
        QStringLiteral("id"));
    client->call(method, QVariant(5), &receiver, &Receiver::onResult, &Receiver::onFault);
    QTRY_COMPARE(faultCode, 7);
    QCOMPARE(faultText, QStringLiteral("no"));
    QTRY_COMPARE(receiver.codes, QList<int>{7});
    // A QStringList given as the arguments means one parameter per string. The </param> and
    // <param> between the two values tell this from a single array parameter.
    const QByteArray twoStrings = "<value><string><![CDATA[a]]></string></value>\r\n"
                                  "</param>\r\n<param>\r\n"
                                  "<value><string><![CDATA[b]]></string></value>";
    // Index 2 is the third request: two calls were answered before, and this one was made ahead of
    // the call with 5.
    QVERIFY(server->requests[2].body.contains(twoStrings));
}

void tst_HeldCalls::functorContextGoneOrElsewhere()
{
    // A context destroyed while its call runs gets nothing, and nothing breaks.
    auto *context = new QObject;
    bool called = false;
    // Both receivers set the same flag, so the final check covers a message as well as a fault.
    client->call(
        method, 1, context, [&] { called = true; }, [&] { called = true; });
    // No event loop has run since the call was made, so its outcome cannot have been reported yet.
    delete context;
    // A context in another thread gets its receiver run there.
    RunningThread worker;
    QObject elsewhere;
    elsewhere.moveToThread(&worker.thread);
    QThread *ranOn = nullptr;
    client->call(
        method, 2, &elsewhere, [&] { ranOn = QThread::currentThread(); }, nullptr);
    // Both requests arrive: losing its context silences a call but does not cancel it.
    QTRY_COMPARE(server->requests.size(), 2);
    QTRY_COMPARE(ranOn, &worker.thread);
    QTRY_VERIFY(client->pendingCalls().isEmpty());
    QVERIFY(!called);
}

void tst_HeldCalls::abortEndsTheTransfer()
{
    HttpServer::Response silent;
    silent.ending = HttpServer::Response::NeverAnswer;
    server->defaultResponse = silent;
    Query *query = client->start(method, {}, 9);
    recorder->watch(query);
    // Makes sure that a transfer is really under way; aborting before one exists is the subject of
    // abortWithoutTransfer().
    QTRY_COMPARE(server->requests.size(), 1);
    query->abort();
    QVERIFY(recorder->outcomes.isEmpty()); // never from inside abort()
    QVERIFY(!query->isFinished());
    // The query counts as pending until its outcome has been reported, not just until abort() is
    // called.
    QCOMPARE(client->pendingCalls(), QList<Query *>{query});
    QVERIFY(recorder->waitFor(2));
    QCOMPARE(recorder->outcomes[0].kind, Outcome::Fault);
    QCOMPARE(recorder->outcomes[0].code, int(Ostrel::CallAbortedError));
    QCOMPARE(recorder->outcomes[0].text, QStringLiteral("The call was aborted"));
    QCOMPARE(recorder->outcomes[0].id, QVariant(9));
    QCOMPARE(recorder->outcomes[1].kind, Outcome::Finished);
    QVERIFY(client->pendingCalls().isEmpty());
    // The connection went with the transfer: the next call needs a new one.
    client->call(method, 1, recorder, CallRecorder::messageSlot, recorder, CallRecorder::faultSlot);
    QTRY_COMPARE(server->requests.size(), 2);
    // Reusing the first connection would leave the count at 1.
    QCOMPARE(server->connectionCount(), 2);
    QTest::qWait(20);
    // The second call is never answered either, so the two outcomes recorded are still those of
    // the aborted one.
    QCOMPARE(recorder->outcomes.size(), 2);
}

// Calls that never had a transfer: no job could be made, or an argument is unsendable
// and its fault 3 is still queued. The abort's fault is the one outcome.
void tst_HeldCalls::abortWithoutTransfer_data()
{
    QTest::addColumn<bool>("refuseJobs");
    QTest::addColumn<QVariant>("argument");
    QTest::newRow("no job") << true << QVariant(1);
    QTest::newRow("fault 3 queued") << false << QVariant(QDate(2024, 5, 17));
}

void tst_HeldCalls::abortWithoutTransfer()
{
    QFETCH(bool, refuseJobs);
    QFETCH(QVariant, argument);
    ScriptedTransport transport;
    transport.refuseJobs = refuseJobs;
    LogCapture log;
    Query *query = client->start(method, {argument});
    recorder->watch(query);
    // Called before the event loop has run, so in the second row the queued fault 3 has not been
    // delivered yet.
    query->abort();
    QVERIFY(recorder->waitFor(2));
    // Gives a queued fault 3 the chance to arrive as well; it would be a third outcome.
    QTest::qWait(20);
    QCOMPARE(recorder->outcomes.size(), 2);
    QCOMPARE(recorder->outcomes[0].code, int(Ostrel::CallAbortedError));
    QCOMPARE(recorder->outcomes[1].kind, Outcome::Finished);
}

void tst_HeldCalls::abortAfterTheOutcomeDoesNothing()
{
    ScriptedTransport transport;
    Query *query = client->start(method, {});
    recorder->watch(query);
    // Runs for each recorded outcome, so abort() is called from inside both the message and the
    // finished receiver.
    recorder->onOutcome = [query](const Outcome &) { query->abort(); };
    finish(transport.jobs[0]);
    QCOMPARE(recorder->outcomes.size(), 2);
    QVERIFY(query->isFinished());
    // The query can still be used: its deferred deletion needs the event loop, which has not run
    // since finish().
    query->abort();
    QCoreApplication::processEvents();
    QCOMPARE(recorder->outcomes.size(), 2);
    QCOMPARE(recorder->outcomes[0].kind, Outcome::Message);
}

void tst_HeldCalls::abortFromAnotherThreadWarns()
{
    ScriptedTransport transport;
    Query *query = client->start(method, {});
    LogCapture log;
    QThread *thread = QThread::create([query] { query->abort(); });
    thread->start();
    QVERIFY(thread->wait(20000));
    delete thread;
    QCOMPARE(log.warnings().size(), 1);
    // A refused abort leaves the transfer alone: no job is killed and the query goes on.
    QVERIFY(transport.kills.isEmpty());
    QVERIFY(!query->isFinished());
}

void tst_HeldCalls::abortAll()
{
    ScriptedTransport transport;
    for (int id = 0; id < 3; ++id)
        client->call(method, id, recorder, CallRecorder::messageSlot, recorder,
                     CallRecorder::faultSlot, id);
    // Call 1 is over before abortAll(), so only the jobs of calls 0 and 2 are left to kill.
    finish(transport.jobs[1]);
    client->abortAll();
    QCOMPARE(transport.kills.size(), 2);
    // The slots given to call() receive messages and faults but not finished(), so three calls
    // make three outcomes. The message came at once from finish(), and the two faults follow from
    // the event loop in the order the calls were made.
    QVERIFY(recorder->waitFor(3));
    QCOMPARE(recorder->outcomes[0].kind, Outcome::Message);
    QCOMPARE(recorder->outcomes[1].id, QVariant(0));
    QCOMPARE(recorder->outcomes[2].id, QVariant(2));
    QCOMPARE(recorder->outcomes[2].code, int(Ostrel::CallAbortedError));
    QTest::qWait(20);
    QCOMPARE(recorder->outcomes.size(), 3);
    QVERIFY(client->pendingCalls().isEmpty());
}

void tst_HeldCalls::pendingAndFinished()
{
    ScriptedTransport transport;
    Query *first = client->start(method, {});
    Query *second = client->start(method, {});
    // The extra parentheses keep the preprocessor from splitting the macro's argument at the comma
    // inside the braces.
    QCOMPARE(client->pendingCalls(), (QList<Query *>{first, second}));
    bool finishedInReceiver = false;
    QList<Query *> pendingInReceiver;
    // Looks at the state from inside the query's own receiver: by then it already counts as
    // finished and has left the pending list.
    connect(second, &Query::message, this, [&] {
        finishedInReceiver = second->isFinished();
        pendingInReceiver = client->pendingCalls();
    });
    finish(transport.jobs[1]);
    QVERIFY(finishedInReceiver);
    QCOMPARE(pendingInReceiver, QList<Query *>{first});
    QVERIFY(!first->isFinished());
    // Finished queries waiting for their deferred deletion are not pending.
    QCOMPARE(client->findChildren<Query *>().size(), 2);
    QCOMPARE(client->pendingCalls(), QList<Query *>{first});
}

void tst_HeldCalls::stringLiteralsAreStrings_data()
{
    QTest::addColumn<MakeCall>("makeCall");
    QTest::addColumn<QByteArray>("parameter");
    // Taking arg by value turns a literal into a const char *. The string "1deleteLater()" is the
    // form that SLOT(deleteLater()) gives; the test never finishes the job, so the slot does not
    // run.
    const auto slot = [](auto arg) {
        return MakeCall([arg](Client *client, QObject *to) {
            client->call(method, arg, to, "1deleteLater()", to, "1deleteLater()");
        });
    };
    const auto functor = [](auto arg) {
        return MakeCall([arg](Client *client, QObject *to) {
            client->call(
                method, arg, to, [] {}, nullptr);
        });
    };
    const char *pointer = "caf\xc3\xa9";
    // A const char * also converts to bool, so a wrong choice of overload or conversion could send
    // a boolean in place of the text.
    QTest::newRow("literal, slot")
        << slot("hello") << QByteArray("<string><![CDATA[hello]]></string>");
    QTest::newRow("literal, functor")
        << functor("hello") << QByteArray("<string><![CDATA[hello]]></string>");
    QTest::newRow("UTF-8 pointer, slot")
        << slot(pointer) << QByteArray("<string><![CDATA[caf\xc3\xa9]]></string>");
    QTest::newRow("UTF-8 pointer, functor")
        << functor(pointer) << QByteArray("<string><![CDATA[caf\xc3\xa9]]></string>");
    // nullptr has to go out as nil and not as an empty string, and the 0 further down as a number
    // rather than as nil or a boolean.
    QTest::newRow("null, slot") << slot(nullptr) << QByteArray("<nil/>");
    QTest::newRow("null, functor") << functor(nullptr) << QByteArray("<nil/>");
    QTest::newRow("0, slot") << slot(0) << QByteArray("<int>0</int>");
    QTest::newRow("0, functor") << functor(0) << QByteArray("<int>0</int>");
    QTest::newRow("true, functor") << functor(true) << QByteArray("<boolean>1</boolean>");
}

void tst_HeldCalls::stringLiteralsAreStrings()
{
    QFETCH(MakeCall, makeCall);
    QFETCH(QByteArray, parameter);
    ScriptedTransport transport;
    QObject receiver;
    makeCall(client, &receiver);
    // The job exists as soon as the call is made, so its body can be read without running the
    // event loop.
    QCOMPARE(transport.jobs.size(), 1);
    QVERIFY2(transport.jobs[0]->postData.contains("<value>" + parameter + "</value>"),
             transport.jobs[0]->postData.constData());
}

void tst_HeldCalls::hardOrders_data()
{
    QTest::addColumn<HardOrder>("order");
    QTest::addColumn<QList<int>>("reportedIds"); // ids with an outcome, in order
    // Builds an action that applies a function to one of the three queries. The plain function
    // pointer accepts lambdas that capture nothing, such as destroy.
    const auto onQuery = [](int index, void (*act)(Query *)) {
        return [index, act](Scene &scene) { act(scene.queries[index]); };
    };
    // Deletes through QObject, whose destructor is public and virtual, so Query's own destructor
    // need not be accessible here.
    const auto destroy = [](Query *query) { delete static_cast<QObject *>(query); };
    // Id 0 was noted before the deletion, and the other two calls go on unharmed.
    QTest::newRow("receiver deletes its own query")
        << HardOrder{HardOrder::InMessageOfFirst, onQuery(0, destroy)} << QList<int>{0, 1, 2};
    // Query 1 is destroyed before its job finishes, so its id is missing from the list.
    QTest::newRow("receiver deletes another pending query")
        << HardOrder{HardOrder::InMessageOfFirst, onQuery(1, destroy)} << QList<int>{0, 2};
    // The client's queries are its children and go with it, so 1 and 2 never report.
    QTest::newRow("receiver deletes the client") << HardOrder{
        HardOrder::InMessageOfFirst, [](Scene &scene) {
            delete scene.client;
            scene.client = nullptr;
        }} << QList<int>{0};
    QTest::newRow("deleteLater between message and finished")
        << HardOrder{HardOrder::InMessageOfFirst,
                     onQuery(0, [](Query *query) { query->deleteLater(); })}
        << QList<int>{0, 1, 2};
    // Query 2 still reports once, now with a fault. That fault waits for the event loop, by which
    // time job 1 has been finished, so the order stays 0, 1, 2.
    QTest::newRow("abort from a message receiver of another call")
        << HardOrder{HardOrder::InMessageOfFirst, onQuery(2, [](Query *query) { query->abort(); })}
        << QList<int>{0, 1, 2};
    QTest::newRow("abortAll from a fault receiver")
        << HardOrder{HardOrder::InFaultOfFirst, [](Scene &scene) { scene.client->abortAll(); }}
        << QList<int>{0, 1, 2};
    // The queries run to their end, but destroying the context has cut the connections, so no id
    // is noted.
    QTest::newRow("context destroyed in flight") << HardOrder{
        HardOrder::BeforeAnyOutcome, [](Scene &scene) {
            delete scene.context;
            scene.context = nullptr;
        }} << QList<int>{};
    // sendPostedEvents() in the test carries out these deletions before any job is finished, so
    // nothing is reported.
    QTest::newRow("deleteLater on every query, then on the client") << HardOrder{
        HardOrder::BeforeAnyOutcome, [](Scene &scene) {
            for (const QPointer<Query> &query : qAsConst(scene.queries))
                query->deleteLater();
            scene.client->deleteLater();
            scene.client = nullptr;
        }} << QList<int>{};
}

void tst_HeldCalls::hardOrders()
{
    QFETCH(HardOrder, order);
    QFETCH(QList<int>, reportedIds);
    ScriptedTransport transport;
    Scene scene{client, {}, new QObject};
    QList<int> reported;
    // The id is appended before the size is checked, so the size is 1 for the first outcome only
    // and act runs at most once. It runs inside the signal of the query that is reporting.
    const auto report = [&](int id, bool isFault) {
        reported.append(id);
        const HardOrder::When now
            = isFault ? HardOrder::InFaultOfFirst : HardOrder::InMessageOfFirst;
        if (reported.size() == 1 && order.when == now)
            order.act(scene);
    };
    for (int id = 0; id < 3; ++id) {
        Query *query = client->start(method, {}, id);
        scene.queries.append(query);
        // id is captured by value because the loop variable is gone when the signal comes; the
        // rest is captured by reference and outlives the loop.
        connect(query, &Query::message, scene.context, [&, id] { report(id, false); });
        connect(query, &Query::fault, scene.context, [&, id] { report(id, true); });
    }
    if (order.when == HardOrder::BeforeAnyOutcome)
        order.act(scene);
    // Carries out the deletions requested by act now, so that the loop below meets queries that
    // are already gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (int index = 0; index < 3; ++index) {
        const bool fails = index == 0 && order.when == HardOrder::InFaultOfFirst;
        // The entry is null when its job no longer exists. It has to be read anew on each pass,
        // since act runs inside finish() of job 0 and may end the jobs after it.
        if (transport.jobs[index])
            finish(transport.jobs[index], fails ? faultResponse : okResponse);
    }
    // Lets the faults of aborted calls, which are delivered from the event loop, come in before
    // the list is compared.
    QTest::qWait(20);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Takes over null if act deleted the client, so that cleanup() does not delete it again. This
    // and the deletion of the context come before the checks, because a failed QCOMPARE returns
    // from the function at once.
    client = scene.client;
    delete scene.context;
    QCOMPARE(reported, reportedIds);
    if (client)
        QVERIFY(client->pendingCalls().isEmpty());
    // Whatever the order of events, no query may be left over.
    for (const QPointer<Query> &query : qAsConst(scene.queries))
        QVERIFY(query.isNull());
}

void tst_HeldCalls::faultOrigins_data()
{
    QTest::addColumn<HttpServer::Response>("response");
    QTest::addColumn<QVariant>("argument");
    QTest::addColumn<bool>("abort");
    QTest::addColumn<int>("code");
    QTest::addColumn<Ostrel::FaultOrigin>("origin");
    using Ostrel::FaultOrigin;
    // replace() changes a byte array in place, so it works on a copy. The server's code 1 is the
    // same number the client uses for unknown markup two rows down; only the origin tells them
    // apart.
    const QByteArray serverFault1
        = QByteArray(faultResponse).replace("<int>7</int>", "<int>1</int>");
    const auto ok = [](const QByteArray &body) { return HttpServer::Response::ok(body); };
    QTest::newRow("message") << ok(okResponse) << QVariant(1) << false << 0 << FaultOrigin::None;
    QTest::newRow("server's fault 1")
        << ok(serverFault1) << QVariant(1) << false << 1 << FaultOrigin::Server;
    QTest::newRow("unknown markup, 1")
        << ok("<methodResponse/>") << QVariant(1) << false << 1 << FaultOrigin::Response;
    QTest::newRow("invalid markup")
        << ok("<methodResponse>") << QVariant(1) << false << -1 << FaultOrigin::Response;
    QTest::newRow("unsendable") << ok(okResponse) << QVariant(QDate(2024, 5, 17)) << false << 3
                                << FaultOrigin::Call;
    QTest::newRow("aborted") << ok(okResponse) << QVariant(1) << true << 5 << FaultOrigin::Call;
    // An HTTP error status counts as a transport fault even though the server did reply, because
    // the reply is no XML-RPC response.
    QTest::newRow("HTTP status") << HttpServer::Response::error(500, "Oops") << QVariant(1) << false
                                 << 108 << FaultOrigin::Transport;
}

void tst_HeldCalls::faultOrigins()
{
    QFETCH(HttpServer::Response, response);
    QFETCH(QVariant, argument);
    QFETCH(bool, abort);
    QFETCH(int, code);
    QFETCH(Ostrel::FaultOrigin, origin);
    server->defaultResponse = response;
    Query *query = client->start(method, {argument});
    QCOMPARE(query->faultOrigin(), Ostrel::FaultOrigin::None);
    int reported = 0;
    Ostrel::FaultOrigin seen = Ostrel::FaultOrigin::None;
    // The origin is read while the fault is being delivered, since the client deletes the query
    // some time after it has finished.
    connect(query, &Query::fault, this, [&, query](int faultCode) {
        reported = faultCode;
        seen = query->faultOrigin();
    });
    bool done = false;
    // finished() follows a message as well as a fault, so the wait also ends in the message row,
    // where reported stays 0 and seen stays None.
    connect(query, &Query::finished, this, [&] { done = true; });
    // Aborting before the event loop runs means that the server's good reply cannot arrive first.
    if (abort)
        query->abort();
    QTRY_VERIFY(done);
    QCOMPARE(reported, code);
    QCOMPARE(seen, origin);
}

QTEST_GUILESS_MAIN(tst_HeldCalls)
#include "tst_heldcalls.moc"
