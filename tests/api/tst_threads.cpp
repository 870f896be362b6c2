// A client and its calls belong to one thread: moving a busy client, ending a thread with
// calls running, and calling from a foreign thread, against real loopback servers (HTTP, and
// SCGI where the transport keeps its own sockets).

#include "callrecorder.h"
#include "client.h"
#include "faultcodes.h"
#include "glossa.h"
#include "httpserver.h"
#include "logcapture.h"
#include "opensockets.h"
#include "query.h"
#include "scgiserver.h"

#include <QtTest>
#include <atomic>
#include <clocale>
#include <memory>

using Ostrel::Client;
using Ostrel::Query;
using Outcome = CallRecorder::Outcome;

namespace {
const QString method = QStringLiteral("wait");
const QByteArray answer = "<methodResponse><params><param><value><i4>7</i4></value></param>"
                          "</params></methodResponse>";

void startCalls(Client *client, CallRecorder *recorder, int count)
{
    for (int i = 0; i < count; ++i)
        client->call(method, QVariantList{}, recorder, CallRecorder::messageSlot, recorder,
                     CallRecorder::faultSlot, i);
}

// Moves a recorder to a thread and counts what it records there, and whether anything came
// from another thread.
struct OutcomesOn
{
    OutcomesOn(CallRecorder *recorder, QThread *thread) : thread(thread)
    {
        recorder->onOutcome = [this](const Outcome &) {
            if (QThread::currentThread() != this->thread)
                elsewhere = true;
            ++count;
        };
        recorder->moveToThread(thread);
    }

    QThread *const thread;
    std::atomic<int> count{0};
    std::atomic<bool> elsewhere{false};
};

HttpServer::Response silence()
{
    HttpServer::Response response;
    response.ending = HttpServer::Response::NeverAnswer;
    return response;
}

// A loopback server speaking HTTP or SCGI: the calls it takes first go unanswered, the
// others get the answer.
class Server
{
public:
    enum Protocol { Http, Scgi };

    Server(Protocol protocol, int unanswered)
    {
        ScgiServer::Response scgiSilence;
        scgiSilence.ending = ScgiServer::Response::KeepOpen;
        if (protocol == Http)
            http = started<HttpServer>(silence(), unanswered);
        else
            scgi = started<ScgiServer>(scgiSilence, unanswered);
    }

    QUrl url() const { return http ? http->url() : scgi->url(); }
    quint16 port() const { return http ? http->port() : scgi->port(); }
    int requestCount() const
    {
        return http ? int(http->requests.size()) : int(scgi->requests.size());
    }

private:
    template<typename Kind>
    static std::unique_ptr<Kind> started(const typename Kind::Response &silent, int unanswered)
    {
        auto server = std::make_unique<Kind>();
        for (int i = 0; i < unanswered; ++i)
            server->enqueue(silent);
        server->defaultResponse = Kind::Response::ok(answer);
        return server;
    }

    std::unique_ptr<HttpServer> http;
    std::unique_ptr<ScgiServer> scgi;
};
} // namespace

Q_DECLARE_METATYPE(Server::Protocol)

class tst_Threads : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void idleClientMoved();
    void busyClientMoved_data();
    void busyClientMoved();
    void endingThreadAbandonsCalls_data();
    void endingThreadAbandonsCalls();
    void callFromAnotherThread();
    void busyQueryMovedAlone();
};

// A client whose calls have all ended moves as any Qt object: the move reports nothing, and
// the client calls from its new thread.
void tst_Threads::idleClientMoved()
{
    HttpServer server;
    server.defaultResponse = HttpServer::Response::ok(answer);
    auto *client = new Client(server.url());
    CallRecorder recorder;
    startCalls(client, &recorder, 1);
    QVERIFY(recorder.waitFor(1));

    QThread worker;
    QObject::connect(&worker, &QThread::finished, client, &QObject::deleteLater);
    worker.start();
    client->moveToThread(&worker);
    QMetaObject::invokeMethod(client, [&] { startCalls(client, &recorder, 1); });
    QVERIFY(recorder.waitFor(2));
    worker.quit();
    QVERIFY(worker.wait(20000));
    QCOMPARE(recorder.outcomes.size(), 2);
    QCOMPARE(recorder.count(Outcome::Message), 2);
}

void tst_Threads::busyClientMoved_data()
{
    QTest::addColumn<Server::Protocol>("protocol");
    QTest::addColumn<int>("calls");
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QString>("text");
    const QString english
        = QStringLiteral("The call was stopped: its client moved to another thread");
    QTest::newRow("HTTP, English") << Server::Http << 50 << QByteArray("C") << english;
    QTest::newRow("HTTP, German") << Server::Http << 50 << QByteArray("de_DE.UTF-8")
                                  << QStringLiteral("Der Aufruf wurde abgebrochen: sein Client "
                                                    "wurde in einen anderen Thread verschoben");
    QTest::newRow("SCGI, English") << Server::Scgi << 20 << QByteArray("C") << english;
}

// Each call in flight ends once, with the move's fault, on the new thread; the moved client
// then calls from there as any other.
void tst_Threads::busyClientMoved()
{
    QFETCH(Server::Protocol, protocol);
    QFETCH(int, calls);
    QFETCH(QByteArray, locale);
    QFETCH(QString, text);
    setGlossaCatalogueFolder("libostrelclient5", QByteArray(OSTREL_BUILD_DIR "/locale"));
    qunsetenv("LANGUAGE");
    if (!std::setlocale(LC_ALL, locale.constData()))
        QSKIP("The locale is not installed");
    const auto restoreLocale = qScopeGuard([] { std::setlocale(LC_ALL, "C"); });
    const Server server(protocol, calls);
    auto *client = new Client(server.url());
    CallRecorder recorder;
    startCalls(client, &recorder, calls);
    QTRY_COMPARE(server.requestCount(), calls);

    QThread worker;
    OutcomesOn outcomes(&recorder, &worker);
    QObject::connect(&worker, &QThread::finished, client, &QObject::deleteLater);
    worker.start();
    client->moveToThread(&worker);
    QTRY_COMPARE(outcomes.count.load(), calls);
    QMetaObject::invokeMethod(client, [&] {
        client->call(method, QVariantList{}, &recorder, CallRecorder::messageSlot, &recorder,
                     CallRecorder::faultSlot, calls);
    });
    QTRY_COMPARE(outcomes.count.load(), calls + 1);
    worker.quit();
    QVERIFY(worker.wait(20000));

    QVERIFY(!outcomes.elsewhere);
    QCOMPARE(recorder.outcomes.size(), calls + 1);
    QSet<int> ids;
    for (int i = 0; i < calls; ++i) {
        const Outcome &outcome = recorder.outcomes.at(i);
        QCOMPARE(outcome.kind, Outcome::Fault);
        QCOMPARE(outcome.code, int(Ostrel::MovedToThreadError));
        QCOMPARE(outcome.text, text);
        ids.insert(outcome.id.toInt());
    }
    QCOMPARE(ids.size(), calls);
    QCOMPARE(recorder.outcomes.last().kind, Outcome::Message);
    QCOMPARE(recorder.outcomes.last().values, QVariantList{7});
    QTRY_COMPARE(openConnectionsTo(server.port()), 0);
}

void tst_Threads::endingThreadAbandonsCalls_data()
{
    QTest::addColumn<Server::Protocol>("protocol");
    QTest::addColumn<int>("calls");
    QTest::addColumn<bool>("deletedWithThread");
    QTest::newRow("HTTP, client deleted when the thread finishes") << Server::Http << 50 << true;
    QTest::newRow("HTTP, client deleted after the thread ended") << Server::Http << 50 << false;
    QTest::newRow("SCGI, client deleted when the thread finishes") << Server::Scgi << 20 << true;
    QTest::newRow("SCGI, client deleted after the thread ended") << Server::Scgi << 20 << false;
}

// The calls end without a word, and are freed with their transfers and sockets (the
// sanitizer build checks that nothing leaks).
void tst_Threads::endingThreadAbandonsCalls()
{
    QFETCH(Server::Protocol, protocol);
    QFETCH(int, calls);
    QFETCH(bool, deletedWithThread);
    const Server server(protocol, calls);
    CallRecorder recorder;
    QThread worker;
    auto *client = new Client(server.url());
    client->moveToThread(&worker);
    if (deletedWithThread)
        QObject::connect(&worker, &QThread::finished, client, &QObject::deleteLater);
    worker.start();
    QMetaObject::invokeMethod(client, [&] { startCalls(client, &recorder, calls); });
    QTRY_COMPARE(server.requestCount(), calls);
    QCOMPARE(openConnectionsTo(server.port()), calls);
    worker.quit();
    QVERIFY(worker.wait(20000));
    if (!deletedWithThread)
        delete client;
    QTRY_COMPARE(openConnectionsTo(server.port()), 0);
    QCOMPARE(recorder.outcomes.size(), 0);
}

void tst_Threads::callFromAnotherThread()
{
    HttpServer server;
    Client client(server.url());
    CallRecorder recorder;
    const LogCapture log;
    const std::unique_ptr<QThread> caller(
        QThread::create([&] { startCalls(&client, &recorder, 1); }));
    caller->start();
    QVERIFY(caller->wait(20000));
    QCOMPARE(
        log.warnings(),
        QStringList{QStringLiteral(
            "Cannot execute call to \"wait\" : called from a thread other than the client's")});
    QVERIFY(client.findChildren<Query *>().isEmpty());
}

// A query made by hand, without a client, watches its own thread: moved alone with its call
// running, it ends that call on the new thread with the move's fault.
void tst_Threads::busyQueryMovedAlone()
{
    HttpServer server;
    server.defaultResponse = silence();
    Query *query = Query::create(QStringLiteral("alone"), nullptr);
    CallRecorder recorder;
    recorder.watch(query);
    query->call(server.url(), method, QVariantList{}, {});
    QTRY_COMPARE(server.requests.size(), 1);

    QThread worker;
    OutcomesOn outcomes(&recorder, &worker);
    QObject::connect(query, &Query::finished, query, &QObject::deleteLater);
    worker.start();
    query->moveToThread(&worker);
    QTRY_COMPARE(outcomes.count.load(), 2); // the fault, then finished()
    worker.quit();
    QVERIFY(worker.wait(20000));

    QVERIFY(!outcomes.elsewhere);
    QCOMPARE(recorder.outcomes.size(), 2);
    QCOMPARE(recorder.outcomes.first().kind, Outcome::Fault);
    QCOMPARE(recorder.outcomes.first().code, int(Ostrel::MovedToThreadError));
    QCOMPARE(recorder.outcomes.first().id, QVariant(QStringLiteral("alone")));
    QTRY_COMPARE(openConnectionsTo(server.port()), 0);
}

QTEST_GUILESS_MAIN(tst_Threads)
#include "tst_threads.moc"
