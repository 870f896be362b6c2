// The client's limits and its kept connections, against the in-process HTTP server: the
// call deadline and the response-size bound reach the transfer, and the last client of a
// thread takes the thread's idle connections with it.

#include "callrecorder.h"
#include "client.h"
#include "faultcodes.h"
#include "httpserver.h"
#include "opensockets.h"

#include <QtTest>

#include <functional>
#include <memory>

using Ostrel::Client;
using Outcome = CallRecorder::Outcome;
using Setting = std::function<void(Client *)>;
// The data tables below carry these two types inside QVariant. Without the declarations
// addColumn() and QFETCH would not compile for them.
Q_DECLARE_METATYPE(Setting)
Q_DECLARE_METATYPE(HttpServer::Response)

namespace {
// A complete reply of 42 bytes with no return values. The length matters: the size row below sets
// its bound just under it.
const QByteArray emptyResponse = "<methodResponse><params/></methodResponse>";
}

class tst_ClientLimits : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void limitReachesTheCall_data();
    void limitReachesTheCall();
    void lastClientClosesIdleConnections();
};

void tst_ClientLimits::limitReachesTheCall_data()
{
    QTest::addColumn<Setting>("setting");
    QTest::addColumn<HttpServer::Response>("response");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    // The padding is white space after the root element, which XML allows. At one byte every 100
    // ms the 1042 bytes need over 100 s, so data is still arriving when the 500 ms limit passes; a
    // limit on silence alone would not end this call.
    HttpServer::Response drip = HttpServer::Response::ok(emptyResponse + QByteArray(1000, ' '));
    drip.pieceSize = 1;
    drip.pieceDelayMs = 100;
    QTest::newRow("call timeout") << Setting([](Client *client) { client->setCallTimeout(500); })
                                  << drip << int(Ostrel::ResponseTimeoutError)
                                  << "The call reached its whole-call limit of 0.5 s";
    // The 42-byte reply passes the bound by two bytes, so a well-formed answer still ends as a
    // fault.
    QTest::newRow("response size")
        << Setting([](Client *client) { client->setMaxResponseSize(40); })
        << HttpServer::Response::ok(emptyResponse) << int(Ostrel::ResponseTooLargeError)
        << "The response is larger than 40 bytes";
}

void tst_ClientLimits::limitReachesTheCall()
{
    QFETCH(Setting, setting);
    QFETCH(HttpServer::Response, response);
    QFETCH(int, code);
    QFETCH(QString, text);
    HttpServer server;
    server.enqueue(response);
    Client client(server.url());
    // The limit is set before the call is made, so the transfer starts with it.
    setting(&client);

    const Outcome outcome = CallRecorder::callAndWait(&client);

    QCOMPARE(outcome.kind, Outcome::Fault);
    QCOMPARE(outcome.code, code);
    // Only the beginning is compared, so the message may go on with further detail.
    QVERIFY2(outcome.text.startsWith(text), qPrintable(outcome.text));
}

void tst_ClientLimits::lastClientClosesIdleConnections()
{
    HttpServer server;
    server.defaultResponse = HttpServer::Response::ok(emptyResponse);
    // Held by pointer so that each client can be destroyed at a chosen point between the calls.
    auto first = std::make_unique<Client>(server.url());
    auto second = std::make_unique<Client>(server.url());
    QCOMPARE(CallRecorder::callAndWait(first.get()).kind, Outcome::Message);
    QCOMPARE(openConnectionsTo(server.port()), 1);

    // Another client remains: the kept connection serves its call.
    first.reset();
    QCOMPARE(CallRecorder::callAndWait(second.get()).kind, Outcome::Message);
    // Still one connection after two calls: had the first client's end closed it, the second call
    // would have needed another.
    QCOMPARE(server.connectionCount(), 1);

    second.reset();
    // The close may take a moment to show, so the count is polled while events are processed.
    QTRY_COMPARE(openConnectionsTo(server.port()), 0);
}

QTEST_GUILESS_MAIN(tst_ClientLimits)
#include "tst_clientlimits.moc"
