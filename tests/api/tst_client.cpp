// The client over the scripted transport: settings, the metadata it sends, the arguments
// each call overload sends, and the lifecycle of its queries.

#include "callrecorder.h"
#include "client.h"
#include "encoder_p.h"
#include "logcapture.h"
#include "query.h"
#include "scriptedtransport.h"

#include <QNetworkCookieJar>
#include <QtTest>
#include <functional>

using Ostrel::Client;
using Ostrel::Query;
using Outcome = CallRecorder::Outcome;
using Invoke = std::function<void(Client *, CallRecorder *)>;
// QFETCH and addColumn() carry the std::function inside a QVariant, which needs this declaration
// at global scope, ahead of the first use in overloads_data().
Q_DECLARE_METATYPE(Invoke)

namespace {
// Valid and not empty, so calls through the shared client do not raise the warning that
// emptyUrlWarnsAndCallsAnyway() looks for.
const QUrl server(QStringLiteral("http://127.0.0.1:8080/RPC2"));
// No parameter at all still counts as success: a call answered with this ends as Outcome::Message,
// not as a fault.
const QByteArray emptyResponse = "<methodResponse><params/></methodResponse>";
const QString method = QStringLiteral("demo.echo");

// Plays a whole reply: the body first, then the end of the job. The recorder has the outcome when
// this returns, so tests check it at once without running an event loop.
void finish(ScriptedJob *job, const QByteArray &body = emptyResponse)
{
    job->deliver(body);
    job->finish();
}

// The metadata the client added, without the query's own pairs.
QMap<QString, QString> clientMetaData(ScriptedJob *job)
{
    // Work on a copy and drop the two known keys. What is left is compared as a whole map, so an
    // unexpected extra key fails the test just as a missing one does.
    QMap<QString, QString> metaData = job->allMetaData();
    metaData.remove(QStringLiteral("content-type"));
    metaData.remove(QStringLiteral("ConnectTimeout"));
    return metaData;
}
} // namespace

// Qt Test runs init() and cleanup() around each test function, and around each row of those with a
// _data() partner, so no settings, jobs or outcomes carry over from one to the next.
class tst_Client : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void defaults();
    void settings();
    void rawHeaders();
    void refusedRawHeaders_data();
    void refusedRawHeaders();
    void authorizationHeaderAndUrlCredentials();
    void cookieJarOfAnotherThread();
    void userAgentWithControlCharacters();
    void jobMetaData_data();
    void jobMetaData();
    void emptyUrlWarnsAndCallsAnyway();
    void noWarningWhenDisabled();
    void overloads_data();
    void overloads();
    void invokedByName_data();
    void invokedByName();
    void nullReceiver();
    void finishedQueryIsDestroyedLater();
    void disconnectedQueryIsDestroyedLater();
    void unknownQueryFinished();
    void twoCallsEndInAnyOrder();
    void destructionAbandonsRunningCalls();

private:
    // Raw pointers, because the order of destruction matters and one test deletes the client
    // early. The client is never handed the transport, yet its calls show up in transport->jobs.
    ScriptedTransport *transport = nullptr;
    CallRecorder *recorder = nullptr;
    Client *client = nullptr;
};

void tst_Client::init()
{
    // The transport comes first, so that it is in place before any client exists that could start
    // a job.
    transport = new ScriptedTransport;
    recorder = new CallRecorder;
    client = new Client(server);
}

void tst_Client::cleanup()
{
    // The client goes first: deleting it kills the calls still running, and those kills are
    // recorded in the transport. The pointer is null after destructionAbandonsRunningCalls(),
    // where this does nothing.
    delete client;
    delete recorder;
    // No event loop runs between tests, so pending deleteLater() requests are carried out here,
    // while the transport still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete transport;
}

void tst_Client::defaults()
{
    Client plain;
    QVERIFY(plain.url().isEmpty());
    QCOMPARE(plain.userAgent(), QStringLiteral("Quenta XMLRPC resources"));
    QVERIFY(!plain.isDigestAuthEnabled());
    QCOMPARE(plain.callTimeout(), 300000);
    // The product is 134217728, which fits a 32-bit int.
    QCOMPARE(plain.maxResponseSize(), 128 * 1024 * 1024);
    QVERIFY(plain.leadingArguments().isEmpty());
    QVERIFY(plain.cdataStrings());
    QCOMPARE(plain.parent(), nullptr);

    // Declared before the child on purpose: locals are destroyed in reverse order, so the child
    // leaves its parent first. The other way round, the owner would delete an object on the stack.
    QObject owner;
    Client child(server, &owner);
    QCOMPARE(child.url(), server);
    QCOMPARE(child.parent(), &owner);
}

void tst_Client::settings()
{
    // The bracket of the IPv6 host is never closed, which makes QUrl reject the whole text.
    const QUrl invalid(QStringLiteral("http://[::1"));
    QVERIFY(!invalid.isValid());
    QCOMPARE(Client(invalid).url(), invalid); // the constructor stores it unchanged

    // Unlike the constructor, setUrl() turns an invalid URL into an empty one.
    client->setUrl(invalid);
    QVERIFY(client->url().isEmpty());
    client->setUrl(server);
    QCOMPARE(client->url(), server);

    // The getter returns the empty agent as it was set. The replacement for it appears only in a
    // job's metadata, as the last row of jobMetaData_data() shows.
    client->setUserAgent(QString());
    QCOMPARE(client->userAgent(), QString());
    client->setDigestAuthEnabled(true);
    QVERIFY(client->isDigestAuthEnabled());

    client->setCallTimeout(1500);
    QCOMPARE(client->callTimeout(), 1500);
    client->setCallTimeout(0); // the default again
    QCOMPARE(client->callTimeout(), 300000);
    client->setMaxResponseSize(1000);
    QCOMPARE(client->maxResponseSize(), 1000);
    // A negative limit brings the default back, as 0 does for the timeout. The 1000 set before it
    // makes the change visible.
    client->setMaxResponseSize(-1);
    QCOMPARE(client->maxResponseSize(), 128 * 1024 * 1024);
    const QVariantList lead{QStringLiteral("token:a"), 7};
    client->setLeadingArguments(lead);
    QCOMPARE(client->leadingArguments(), lead);
}

void tst_Client::rawHeaders()
{
    // Open until the check near the end of the header steps, so everything up to there must pass
    // without a warning, removing a header that was never set included.
    const LogCapture log;
    client->setRawHeader("Authorization", "Session abc");
    // A tab is a control character too, but it is accepted inside a value, unlike those in
    // refusedRawHeaders_data().
    client->setRawHeader("X-CSRF-Token", "t\t1");
    QCOMPARE(client->rawHeader("authorization"), QByteArray("Session abc"));
    QCOMPARE(client->rawHeaderList(), QList<QByteArray>({"Authorization", "X-CSRF-Token"}));
    // Set again under another spelling: the value is replaced in place.
    client->setRawHeader("AUTHORIZATION", "Bearer xyz");
    QCOMPARE(client->rawHeaderList(), QList<QByteArray>({"AUTHORIZATION", "X-CSRF-Token"}));
    QCOMPARE(client->rawHeader("Authorization"), QByteArray("Bearer xyz"));
    // Empty and null differ: an empty value is stored as a header without content, while a null
    // one means that there is no such header.
    client->setRawHeader("X-Empty", "");
    QVERIFY(!client->rawHeader("x-empty").isNull());
    QVERIFY(client->rawHeader("X-Absent").isNull());
    // A null value removes the header, whatever its spelling.
    client->setRawHeader("authorization", QByteArray());
    client->setRawHeader("X-Absent", QByteArray());
    QCOMPARE(client->rawHeaderList(), QList<QByteArray>({"X-CSRF-Token", "X-Empty"}));
    QCOMPARE(log.warnings(), QStringList());

    QVERIFY(!client->basicAuthFirst());
    client->setBasicAuthFirst(true);
    QVERIFY(client->basicAuthFirst());
    QCOMPARE(client->cookieJar(), nullptr);
    {
        // The jar lives on the stack and dies at the end of the block. The client must neither own
        // it nor keep a dangling pointer, so its getter returns null afterwards.
        QNetworkCookieJar jar;
        client->setCookieJar(&jar);
        QCOMPARE(client->cookieJar(), &jar);
    }
    QCOMPARE(client->cookieJar(), nullptr); // followed when it goes
}

void tst_Client::refusedRawHeaders_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("reason");

    // The three reasons are the ends of the expected warnings; refusedRawHeaders() checks the
    // fixed start and this end, and leaves the quoted name between them unchecked.
    const QString token = QStringLiteral(": its name is not an HTTP token");
    const QString control = QStringLiteral(": its value holds a control character");
    const QString owned = QStringLiteral(": the transport writes it itself");
    QTest::newRow("empty name") << QByteArray() << QByteArray("v") << token;
    QTest::newRow("space in name") << QByteArray("X Token") << QByteArray("v") << token;
    QTest::newRow("colon in name") << QByteArray("X:") << QByteArray("v") << token;
    QTest::newRow("non-ASCII name") << QByteArray("X-\xc3\xa9") << QByteArray("v") << token;
    QTest::newRow("LF in value") << QByteArray("X-A") << QByteArray("a\nX-B: b") << control;
    QTest::newRow("CR in value") << QByteArray("X-A") << QByteArray("a\r") << control;
    // The length is given because the constructor would otherwise stop at the NUL and yield just
    // "a", a value with nothing to refuse.
    QTest::newRow("NUL in value") << QByteArray("X-A") << QByteArray("a\0b", 3) << control;
    QTest::newRow("DEL in value") << QByteArray("X-A") << QByteArray("a\x7f") << control;
    // The mixed spellings show that these names are matched without regard to case.
    for (const char *name : {"Host", "content-length", "Content-Type", "Transfer-Encoding",
                             "Connection", "EXPECT", "Accept-Encoding"})
        QTest::newRow(name) << QByteArray(name) << QByteArray("v") << owned;
    QTest::newRow("User-Agent") << QByteArray("user-agent") << QByteArray("v")
                                << QStringLiteral(": set the user agent with setUserAgent()");
}

// Refused with a warning that names the header and why; nothing is set or changed.
void tst_Client::refusedRawHeaders()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, value);
    QFETCH(QString, reason);
    // Set before the log opens. In the rows for bad values the refused name is this same X-A, so
    // they also prove that a refusal leaves the old value alone.
    client->setRawHeader("X-A", "kept");
    const LogCapture log;
    client->setRawHeader(name, value);
    // Checked first, since a failed QCOMPARE leaves the function and at(0) below needs an entry.
    QCOMPARE(log.warnings().size(), 1);
    QVERIFY2(log.warnings().at(0).startsWith(QStringLiteral("Not setting the raw header \"")),
             qPrintable(log.warnings().at(0)));
    QVERIFY2(log.warnings().at(0).endsWith(reason), qPrintable(log.warnings().at(0)));
    QCOMPARE(client->rawHeaderList(), QList<QByteArray>{"X-A"});
    QCOMPARE(client->rawHeader("X-A"), QByteArray("kept"));
}

void tst_Client::authorizationHeaderAndUrlCredentials()
{
    const QString warning = QStringLiteral("The raw Authorization header is sent instead of the "
                                           "credentials in the URL, which are not used");
    const QUrl withUser(QStringLiteral("http://admin:pw@127.0.0.1:8080/RPC2"));
    const LogCapture log;
    // The URL has no credentials yet, so there is no conflict and no warning.
    client->setRawHeader("Authorization", "Session 1");
    QCOMPARE(log.warnings(), QStringList());
    // The conflict is found from either side: here the header is already set and the URL brings
    // the credentials.
    client->setUrl(withUser);
    QCOMPARE(log.warnings(), QStringList{warning});
    // An unrelated header stays silent, but setting Authorization again repeats the warning. That
    // makes two in total, not three.
    client->setRawHeader("X-Other", "1");
    client->setRawHeader("authorization", "Session 2");
    QCOMPARE(log.warnings(), QStringList({warning, warning}));
}

void tst_Client::cookieJarOfAnotherThread()
{
    QNetworkCookieJar own;
    client->setCookieJar(&own);
    // Never started: moving the jar to it changes the jar's thread affinity, and that alone is
    // enough for the refusal.
    QThread other;
    QNetworkCookieJar elsewhere;
    elsewhere.moveToThread(&other);
    const LogCapture log;
    client->setCookieJar(&elsewhere);
    QCOMPARE(log.warnings(),
             QStringList{QStringLiteral("Not setting the cookie jar: it lives in another thread")});
    // The refusal keeps the earlier jar instead of clearing it.
    QCOMPARE(client->cookieJar(), &own);
}

void tst_Client::jobMetaData_data()
{
    QTest::addColumn<QString>("userAgent");
    QTest::addColumn<bool>("digest");
    QTest::addColumn<QStringList>("expected"); // key, value, ...

    QTest::newRow("default agent")
        << QStringLiteral("Quenta XMLRPC resources") << false
        << QStringList{QStringLiteral("UserAgent"), QStringLiteral("Quenta XMLRPC resources")};
    QTest::newRow("own agent") << QStringLiteral(
        "Agent/1") << false << QStringList{QStringLiteral("UserAgent"), QStringLiteral("Agent/1")};
    // An empty agent is not sent as empty and does not become the client's default either: the job
    // gets a third text. The digest key ends in a colon, and the rows without digest expect no
    // such key.
    QTest::newRow("empty agent, digest")
        << QString() << true
        << QStringList{QStringLiteral("UserAgent"), QStringLiteral("Quenta-XMLRPC"),
                       QStringLiteral("WWW-Authenticate:"), QStringLiteral("Digest")};
}

void tst_Client::jobMetaData()
{
    QFETCH(QString, userAgent);
    QFETCH(bool, digest);
    QFETCH(QStringList, expected);

    client->setUserAgent(userAgent);
    client->setDigestAuthEnabled(digest);
    // No reply is played, because the metadata is complete once the job has started. cleanup()
    // ends the call.
    client->call(method, QVariantList(), recorder, CallRecorder::messageSlot, recorder,
                 CallRecorder::faultSlot);
    QMap<QString, QString> expectedMap;
    // Keys sit at even positions with their values after them: four entries give two pairs. An odd
    // count would read past the end of the list.
    for (int i = 0; i < expected.size(); i += 2)
        expectedMap.insert(expected[i], expected[i + 1]);
    QCOMPARE(clientMetaData(transport->jobs.first()), expectedMap);
}

// Stored as given, with one warning for each text that holds control characters; the
// transport sends spaces for them.
void tst_Client::userAgentWithControlCharacters()
{
    const QString agent = QStringLiteral("Agent\v1\x7f");
    const LogCapture log;
    client->setUserAgent(agent);
    QCOMPARE(client->userAgent(), agent);
    // U+009B lies in the second block of control characters, above ASCII. The escape takes exactly
    // four digits, so the 2 is ordinary text.
    client->setUserAgent(QStringLiteral("Agent\u009b2"));
    client->setUserAgent(QStringLiteral("Agent 3"));
    QCOMPARE(log.warnings(),
             QStringList({QStringLiteral("The user agent \"Agent\\u000B1\\u007F\" holds control "
                                         "characters; calls send a space for each"),
                          QStringLiteral("The user agent \"Agent\\u009B2\" holds control "
                                         "characters; calls send a space for each")}));
}

void tst_Client::emptyUrlWarnsAndCallsAnyway()
{
    Client noUrl;
    const LogCapture log;
    // Two calls, because the warning is due for each call and not just once per client.
    noUrl.call(method, 1, recorder, CallRecorder::messageSlot, recorder, CallRecorder::faultSlot);
    noUrl.call(method, 2, recorder, CallRecorder::messageSlot, recorder, CallRecorder::faultSlot);
    const QString warning
        = QStringLiteral("Cannot execute call to \"demo.echo\" : empty server URL");
    QCOMPARE(log.warnings(), QStringList({warning, warning}));
    for (const LogCapture::Message &message : log.messages()) {
        QCOMPARE(message.file, QByteArray()); // no source location
        QCOMPARE(message.line, 0);
    }
    // The warning does not stop the call: both jobs were started, with the empty URL passed on.
    QCOMPARE(transport->jobs.size(), 2);
    QVERIFY(transport->jobs[0]->url.isEmpty());

    // Only the first call is answered. The second is still running when the local client is
    // destroyed at the end of the function.
    finish(transport->jobs[0]);
    QCOMPARE(recorder->count(Outcome::Message), 1);
}

void tst_Client::noWarningWhenDisabled()
{
    QLoggingCategory::setFilterRules(QStringLiteral("ordo.xmlrpcclient.warning=false"));
    const LogCapture log;
    // The client is a temporary that dies at the end of this statement with its call still
    // running. The transport's list counts the job even so.
    Client().call(method, 1, recorder, CallRecorder::messageSlot, recorder,
                  CallRecorder::faultSlot);
    // Filter rules hold for the whole process. They are reset before the checks, as a failing
    // check returns early and would leave the warning off for later tests.
    QLoggingCategory::setFilterRules(QString());
    QCOMPARE(log.messages().size(), 0);
    QCOMPARE(transport->jobs.size(), 1);
}

// Each row pairs a closure that makes one call with the parameters that call should send.
void tst_Client::overloads_data()
{
    QTest::addColumn<Invoke>("invoke");
    QTest::addColumn<QVariantList>("sent");

    // The closures run after this function has returned, so they capture these pointers and the
    // lists by value.
    const char *m = CallRecorder::messageSlot;
    const char *f = CallRecorder::faultSlot;
    const QStringList strings{QStringLiteral("a"), QStringLiteral("b")};
    const QDateTime when(QDate(2024, 5, 17), QTime(8, 30), Qt::UTC);

    QTest::newRow("list") << Invoke([=](Client *c, CallRecorder *r) {
        c->call(method, QVariantList{1, QStringLiteral("x")}, r, m, r, f);
    }) << QVariantList{1, QStringLiteral("x")};
    // The QVariant wrapper makes the list a single array parameter, where the plain list in the
    // row above sends one parameter per element.
    QTest::newRow("variant holding a list") << Invoke([=](Client *c, CallRecorder *r) {
        c->call(method, QVariant(QVariantList{1, 2}), r, m, r, f);
    }) << QVariantList{QVariant(QVariantList{1, 2})};
    QTest::newRow("variant holding a string list") << Invoke([=](Client *c, CallRecorder *r) {
        c->call(method, QVariant(strings), r, m, r, f);
    }) << QVariantList{QVariant(strings)};
    // A literal 0 is also a null pointer constant, so this row pins down that it goes out as an
    // integer.
    QTest::newRow("int 0") << Invoke([=](Client *c, CallRecorder *r) {
        c->call(method, 0, r, m, r, f);
    }) << QVariantList{0};
    QTest::newRow("bool false") << Invoke([=](Client *c, CallRecorder *r) {
        c->call(method, false, r, m, r, f);
    }) << QVariantList{false};
    QTest::newRow("double") << Invoke([=](Client *c, CallRecorder *r) {
        c->call(method, 2.5, r, m, r, f);
    }) << QVariantList{2.5};
    QTest::newRow("string") << Invoke([=](Client *c, CallRecorder *r) {
        c->call(method, QStringLiteral("s"), r, m, r, f);
    }) << QVariantList{QStringLiteral("s")};
    QTest::newRow("bytes") << Invoke([=](Client *c, CallRecorder *r) {
        c->call(method, QByteArray("abc"), r, m, r, f);
    }) << QVariantList{QByteArray("abc")};
    QTest::newRow("date-time") << Invoke([=](Client *c, CallRecorder *r) {
        c->call(method, when, r, m, r, f);
    }) << QVariantList{when};
    QTest::newRow("string list: one parameter per entry")
        << Invoke([=](Client *c, CallRecorder *r) { c->call(method, strings, r, m, r, f); })
        << QVariantList{QStringLiteral("a"), QStringLiteral("b")};
    QTest::newRow("empty string list: no parameter")
        << Invoke([=](Client *c, CallRecorder *r) { c->call(method, QStringList(), r, m, r, f); })
        << QVariantList();
    // aria2's secret goes first in every call, whatever the overload.
    const QVariantList lead{QStringLiteral("token:s3cret"), QVariantMap{{QStringLiteral("k"), 1}}};
    // Leading arguments are separate parameters, not one nested list: two of them and a list of
    // two make four, in that order.
    QTest::newRow("leading arguments, then a list") << Invoke([=](Client *c, CallRecorder *r) {
        c->setLeadingArguments(lead);
        c->call(method, QVariantList{1, QStringLiteral("x")}, r, m, r, f);
    }) << lead + QVariantList{1, QStringLiteral("x")};
    QTest::newRow("leading arguments, then string-list entries")
        << Invoke([=](Client *c, CallRecorder *r) {
               c->setLeadingArguments(lead);
               c->call(method, strings, r, m, r, f);
           })
        << lead + QVariantList{QStringLiteral("a"), QStringLiteral("b")};
    QTest::newRow("leading arguments alone") << Invoke([=](Client *c, CallRecorder *r) {
        c->setLeadingArguments(lead);
        c->call(method, QStringList(), r, m, r, f);
    }) << lead;
    // Setting an empty list takes the earlier ones back, and the call sends its own argument
    // alone.
    QTest::newRow("leading arguments cleared") << Invoke([=](Client *c, CallRecorder *r) {
        c->setLeadingArguments(lead);
        c->setLeadingArguments({});
        c->call(method, 0, r, m, r, f);
    }) << QVariantList{0};
}

void tst_Client::overloads()
{
    QFETCH(Invoke, invoke);
    QFETCH(QVariantList, sent);
    invoke(client, recorder);
    QCOMPARE(transport->jobs.size(), 1);
    // The expected body comes from the same encoder, so this checks which arguments are sent and
    // with what types, not how they are encoded. Comparing as strings keeps a failure readable.
    QCOMPARE(QString::fromUtf8(transport->jobs.first()->postData),
             QString::fromUtf8(Ostrel::composeCall(method, sent)));
}

void tst_Client::invokedByName_data()
{
    QTest::addColumn<bool>("withId");
    QTest::newRow("without id") << false;
    QTest::newRow("with id") << true;
}

void tst_Client::invokedByName()
{
    QFETCH(bool, withId);
    const QVariant id(QStringLiteral("by-name"));
    const auto args = QVariantList{1};
    bool invoked;
    if (withId) {
        // The method is looked up at run time by name and argument types. A changed signature
        // still compiles here and shows up only as a false result.
        invoked = QMetaObject::invokeMethod(
            client, "call", Q_ARG(QString, method), Q_ARG(QVariantList, args),
            Q_ARG(QObject *, recorder), Q_ARG(const char *, CallRecorder::messageSlot),
            Q_ARG(QObject *, recorder), Q_ARG(const char *, CallRecorder::faultSlot),
            Q_ARG(QVariant, id));
    } else {
        invoked = QMetaObject::invokeMethod(
            client, "call", Q_ARG(QString, method), Q_ARG(QVariantList, args),
            Q_ARG(QObject *, recorder), Q_ARG(const char *, CallRecorder::messageSlot),
            Q_ARG(QObject *, recorder), Q_ARG(const char *, CallRecorder::faultSlot));
    }
    // Must hold before jobs.first() is used, as without a match there is no job. Client and test
    // share a thread, so the call has already been made when invokeMethod() returns.
    QVERIFY(invoked);
    finish(transport->jobs.first());
    QCOMPARE(recorder->count(Outcome::Message), 1);
    QCOMPARE(recorder->outcomes.first().id, withId ? id : QVariant());
}

void tst_Client::nullReceiver()
{
    // Registered before the call, which triggers the message while connecting. The test also fails
    // if the message never comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^QObject::connect: .*")));
    client->call(method, 1, nullptr, CallRecorder::messageSlot, recorder, CallRecorder::faultSlot);
    QPointer<Query> query = client->findChild<Query *>();
    QVERIFY(query);
    // The reply is a success, whose receiver is missing. It must not be turned into a fault for
    // the recorder, which is still connected for those.
    finish(transport->jobs.first());
    QVERIFY(recorder->outcomes.isEmpty());
    // Runs the event loop until the query is gone: its deletion must not depend on a receiver
    // having been connected.
    QTRY_VERIFY(query.isNull());
}

void tst_Client::finishedQueryIsDestroyedLater()
{
    client->call(method, 1, recorder, CallRecorder::messageSlot, recorder, CallRecorder::faultSlot);
    QPointer<Query> query = client->findChild<Query *>();
    bool aliveInReceiver = false;
    // Runs inside the receiver's slot, where a caller may still use the query, so the client must
    // not have deleted it by then.
    recorder->onOutcome = [&](const Outcome &) { aliveInReceiver = !query.isNull(); };
    finish(transport->jobs.first());
    QVERIFY(aliveInReceiver);
    QVERIFY(query); // until control returns to the event loop
    // Stands in for the return to the event loop: deleteLater() takes effect only when this event
    // is sent.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(query.isNull());
}

// disconnect() without arguments cuts every connection from the query's signals, so the deletion
// cannot rest on one of them.
void tst_Client::disconnectedQueryIsDestroyedLater()
{
    client->call(method, 1, recorder, CallRecorder::messageSlot, recorder, CallRecorder::faultSlot);
    QPointer<Query> query = client->findChild<Query *>();
    // Whatever the caller connects or disconnects, the client deletes the query it made.
    query->disconnect();
    bool aliveInReceiver = false;
    // Connected after the disconnect, or it would be cut as well.
    connect(query, &Query::finished, recorder, [&] { aliveInReceiver = !query.isNull(); });
    finish(transport->jobs.first());
    QVERIFY(aliveInReceiver);
    QVERIFY(query);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(query.isNull());
}

void tst_Client::unknownQueryFinished()
{
    QObject owner;
    // This query belongs to another object and was never started by the client. The slot, reached
    // by name, must still schedule its deletion rather than ignore or delete it at once.
    QPointer<Query> stranger = Query::create(QVariant(), &owner);
    QVERIFY(QMetaObject::invokeMethod(client, "queryFinished", Q_ARG(Query *, stranger.data())));
    QVERIFY(stranger);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(stranger.isNull());
}

void tst_Client::twoCallsEndInAnyOrder()
{
    client->call(method, 1, recorder, CallRecorder::messageSlot, recorder, CallRecorder::faultSlot,
                 QStringLiteral("first"));
    client->call(method, 2, recorder, CallRecorder::messageSlot, recorder, CallRecorder::faultSlot,
                 QStringLiteral("second"));
    const QList<Query *> queries = client->findChildren<Query *>();
    QCOMPARE(queries.size(), 2);
    QVERIFY(queries[0] != queries[1]);

    // The replies come in the reverse order of the calls, so the ids show that each reply went to
    // its own query.
    finish(transport->jobs[1]);
    // A fault with an empty struct, without code or text, is still reported as a fault.
    finish(transport->jobs[0],
           "<methodResponse><fault><value><struct/></value></fault></methodResponse>");
    QCOMPARE(recorder->outcomes.size(), 2);
    QCOMPARE(recorder->outcomes[0].id, QVariant(QStringLiteral("second")));
    QCOMPARE(recorder->outcomes[1].kind, Outcome::Fault);
    QCOMPARE(recorder->outcomes[1].id, QVariant(QStringLiteral("first")));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(client->findChildren<Query *>().isEmpty());
}

void tst_Client::destructionAbandonsRunningCalls()
{
    client->call(method, 1, recorder, CallRecorder::messageSlot, recorder, CallRecorder::faultSlot);
    client->call(method, 2, recorder, CallRecorder::messageSlot, recorder, CallRecorder::faultSlot);
    const QList<Query *> children = client->findChildren<Query *>();
    // Guarded pointers, taken while the queries live. The raw pointers in children dangle after
    // the delete and are not used again.
    QList<QPointer<Query>> queries(children.cbegin(), children.cend());
    delete client;
    // Keeps cleanup() from deleting the client a second time.
    client = nullptr;
    // Gone at once, with no event sent: the queries are children of the client and are destroyed
    // with it.
    QVERIFY(queries[0].isNull());
    QVERIFY(queries[1].isNull());
    // One kill per running call, and a quiet one.
    QCOMPARE(transport->kills.size(), 2);
    QCOMPARE(transport->kills[0].verbosity, Errand::Quietly);
    // Flushes what may still be pending, to show that no outcome reaches the recorder late.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(recorder->outcomes.isEmpty());
}

// Sets up a QCoreApplication without a GUI, which is enough for the posted events used here. The
// moc output is included below because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(tst_Client)
#include "tst_client.moc"
