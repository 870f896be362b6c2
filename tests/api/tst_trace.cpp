// Client::setTraceHandler() as any application uses it: every request and response of a
// call against the in-process server, with the credentials masked by the library itself.

#include "client.h"
#include "faultcodes.h"
#include "httpserver.h"
#include "query.h"
#include "scgiserver.h"
#include "tracemask_p.h"

#include <QtTest>

#include <memory>

using Ostrel::Client;
using Kind = Client::TraceEvent::Kind;

namespace {

// Also compared byte for byte with the traced response body, so a change here changes what those
// checks expect.
const QByteArray answer = "<methodResponse><params><param><value><int>7</int></value></param>"
                          "</params></methodResponse>";
// An unusual string, so that finding it in a trace can only mean that the password got through.
const QString password = QStringLiteral("s3cr3t-pw");
const QByteArray cookie = "session=c00kie-secret";

// What a handler saw, in order.
struct Seen
{
    QList<Client::TraceEvent> events;

    // Keeps the order of arrival, so at(0) is the first round of a call and at(1) the second.
    QList<QByteArray> texts(Kind kind) const
    {
        QList<QByteArray> texts;
        for (const Client::TraceEvent &event : events) {
            if (event.kind == kind)
                texts.append(event.text);
        }
        return texts;
    }
    // Joined without separators, so a secret split over two neighbouring events would be found
    // too.
    QByteArray all() const
    {
        QByteArray all;
        for (const Client::TraceEvent &event : events)
            all += event.text;
        return all;
    }
};

} // namespace

class tst_Trace : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void credentialsMasked_data();
    void credentialsMasked();
    void redirectTraced();
    void retryTraced();
    void largeBodyIsOneEvent();
    void scgiTraced_data();
    void scgiTraced();
    void noHandlerNoEvents();
    void handlerEndsTheCall_data();
    void handlerEndsTheCall();
    void masking_data();
    void masking();

private:
    // Calls the server and waits for the outcome; the events and the call's query.
    Ostrel::Query *callAndTrace(Client &client, Seen &seen, int *code = nullptr);
};

// The handler keeps a reference to seen and stays installed after the return, so later calls of
// this client write there until another handler is set. code is written only on a fault: a
// caller's start value that is still there means that none came.
Ostrel::Query *tst_Trace::callAndTrace(Client &client, Seen &seen, int *code)
{
    client.setTraceHandler([&seen](const Client::TraceEvent &event) { seen.events.append(event); });
    Ostrel::Query *query = client.start(QStringLiteral("add"), {2, 5});
    bool done = false;
    // Connected after start(), which relies on the outcome being delivered later, from the event
    // loop.
    connect(query, &Ostrel::Query::message, this, [&done] { done = true; });
    connect(query, &Ostrel::Query::fault, this, [&done, code](int faultCode) {
        if (code)
            *code = faultCode;
        done = true;
    });
    // On failure the macro does a plain return, which a function with a return value cannot
    // contain. The void lambda takes that return, so after a timeout the failure is recorded and
    // the query is still returned.
    [&done] { QTRY_VERIFY_WITH_TIMEOUT(done, 20000); }();
    return query;
}

void tst_Trace::credentialsMasked_data()
{
    QTest::addColumn<bool>("digest");
    QTest::addColumn<QByteArray>("authorization");

    QTest::newRow("Basic") << false << QByteArray("Authorization: Basic ***\r\n");
    QTest::newRow("Digest") << true << QByteArray("Authorization: Digest ***\r\n");
}

// Both rounds of an authenticated call, and nothing of the password, the Authorization
// value or the cookie in any event; the bodies as they went.
void tst_Trace::credentialsMasked()
{
    QFETCH(bool, digest);
    const auto scheme = digest ? HttpServer::AuthScheme::Digest : HttpServer::AuthScheme::Basic;
    QFETCH(QByteArray, authorization);

    HttpServer server;
    // Makes the call take two rounds: a request without credentials that gets a 401, then one with
    // them.
    server.requireAuth({scheme}, QStringLiteral("alice"), password);
    HttpServer::Response response = HttpServer::Response::ok(answer);
    response.headers.append({"Set-Cookie", cookie + "; Path=/"});
    server.defaultResponse = response;
    Client client(server.url(QStringLiteral("/rpc"), QStringLiteral("alice:") + password));
    client.setDigestAuthEnabled(digest);
    Seen seen;
    Ostrel::Query *query = callAndTrace(client, seen);

    QCOMPARE(server.requests.size(), 2);
    const QList<QByteArray> requests = seen.texts(Kind::RequestHeaders);
    QCOMPARE(requests.size(), 2);
    QVERIFY2(requests.at(0).startsWith("POST /rpc HTTP/1.1\r\n"), requests.at(0));
    QVERIFY2(!requests.at(0).contains("Authorization"), requests.at(0));
    QVERIFY2(requests.at(1).contains(authorization), requests.at(1));
    // The server did get the real value, so masking touches the trace and not the request. The
    // value is also searched for below, where an empty one would match anything.
    QVERIFY(!server.requests.at(1).header("Authorization").isEmpty());

    const QList<QByteArray> responses = seen.texts(Kind::ResponseHeaders);
    QVERIFY2(responses.size() == 2, responses.join("|"));
    QVERIFY2(responses.at(0).startsWith("HTTP/1.1 401 "), responses.at(0));
    QVERIFY2(responses.at(1).startsWith("HTTP/1.1 200 OK\r\n"), responses.at(1));
    QVERIFY2(responses.at(1).contains("\r\nSet-Cookie: ***\r\n"), responses.at(1));
    QVERIFY2(responses.at(1).endsWith("\r\n\r\n"), responses.at(1));

    const QByteArray all = seen.all();
    // The Authorization value needs its own search: Basic sends the user and password in Base64,
    // where the plain password would not be found.
    for (const QByteArray &secret :
         {password.toUtf8(), cookie, server.requests.at(1).header("Authorization")})
        QVERIFY2(!all.contains(secret), secret);
    QVERIFY(!seen.texts(Kind::Transport).isEmpty());
    // The request body as it went out, the last time; the answer once, decoded.
    QCOMPARE(seen.texts(Kind::RequestBody).last(), server.requests.at(1).body);
    QCOMPARE(seen.texts(Kind::ResponseBody), QList<QByteArray>{answer});
    // Nothing may be reported after the body, not even a transport message.
    QCOMPARE(seen.events.last().kind, Kind::ResponseBody);
    for (const Client::TraceEvent &event : qAsConst(seen.events))
        QCOMPARE(event.query, query);
}

void tst_Trace::redirectTraced()
{
    HttpServer server;
    HttpServer::Response redirect = HttpServer::Response::error(307, "Temporary Redirect");
    // The redirect target carries a user and password of its own, so the trace could give them
    // away in two places: the Location header and libcurl's or the client's message about
    // following it.
    const QByteArray location
        = server.url(QStringLiteral("/moved"), QStringLiteral("mallory:evil-pw")).toEncoded();
    redirect.headers.append({"Location", location});
    server.enqueue(redirect);
    server.defaultResponse = HttpServer::Response::ok(answer);
    Client client(server.url());
    Seen seen;
    int code = 0;
    callAndTrace(client, seen, &code);

    QCOMPARE(code, 0);
    const QList<QByteArray> requests = seen.texts(Kind::RequestHeaders);
    QCOMPARE(requests.size(), 2);
    QVERIFY2(requests.at(1).startsWith("POST /moved HTTP/1.1\r\n"), requests.at(1));
    // Works on a copy, since replace() changes the array in place. "mallory:evil-pw@" becomes
    // "mallory:***@" and the rest of the URL stays.
    const QByteArray masked = QByteArray(location).replace("evil-pw", "***");
    QVERIFY2(seen.texts(Kind::ResponseHeaders).at(0).contains("Location: " + masked),
             seen.texts(Kind::ResponseHeaders).at(0));
    // contains() on the list compares whole events, so the text must match exactly, with its
    // newline. The Location check above looks for a part of the header block.
    QVERIFY2(seen.texts(Kind::Transport).contains("Following the redirect to " + masked + '\n'),
             seen.all());
    QVERIFY(!seen.all().contains("evil-pw"));
}

// A kept connection that the server closed unseen: libcurl sends the request again on a
// new one, and the trace shows both.
void tst_Trace::retryTraced()
{
    // The responses are used in order: a normal answer for the first call, a connection closed
    // without one for the second, and the default answer for the repeated request.
    HttpServer server;
    server.enqueue(HttpServer::Response::ok(answer));
    HttpServer::Response dropped = HttpServer::Response::ok(answer);
    dropped.ending = HttpServer::Response::CloseWithoutAnswer;
    server.enqueue(dropped);
    server.defaultResponse = HttpServer::Response::ok(answer);
    Client client(server.url());
    // The first call is there to leave a connection open for the second. It has its own record, so
    // that the counts below cover the second call alone.
    Seen first;
    callAndTrace(client, first);
    Seen seen;
    int code = -1;
    callAndTrace(client, seen, &code);

    QCOMPARE(code, -1); // no fault
    // One request for the first call and two for the second. The dropped attempt got no reply,
    // which is why there are two request header events but only one for response headers.
    QCOMPARE(server.requests.size(), 3);
    QCOMPARE(seen.texts(Kind::RequestHeaders).size(), 2);
    QCOMPARE(seen.texts(Kind::ResponseHeaders).size(), 1);
    QCOMPARE(seen.texts(Kind::ResponseBody), QList<QByteArray>{answer});
}

// libcurl sends a large body in pieces; the trace has it as one event, as it does the
// response body.
void tst_Trace::largeBodyIsOneEvent()
{
    HttpServer server;
    const QByteArray large = "<methodResponse><params><param><value><string>"
        + QByteArray(300 * 1024, 'r') + "</string></value></param></params></methodResponse>";
    server.defaultResponse = HttpServer::Response::ok(large);
    // The 307200 filler bytes alone need 19 pieces of 16384 bytes, so one event for the body means
    // that the pieces were put together first.
    server.defaultResponse.pieceSize = 16 * 1024;
    Client client(server.url());
    Seen seen;
    // Sets the handler itself because callAndTrace() always sends the same two small numbers, and
    // here the request has to be large as well.
    client.setTraceHandler([&seen](const Client::TraceEvent &event) { seen.events.append(event); });
    Ostrel::Query *query
        = client.start(QStringLiteral("echo"), {QString(200 * 1024, QLatin1Char('s'))});
    // The spy misses signals sent before it exists. No event loop runs between start() and this
    // line, so the end of the call can still be waited for.
    QSignalSpy finished(query, &Ostrel::Query::finished);
    QVERIFY(finished.wait(20000));
    QCOMPARE(server.requests.size(), 1);
    QCOMPARE(seen.texts(Kind::RequestBody), QList<QByteArray>{server.requests.at(0).body});
    QCOMPARE(seen.texts(Kind::ResponseBody), QList<QByteArray>{large});
}

void tst_Trace::scgiTraced_data()
{
    QTest::addColumn<bool>("unixSocket");

    QTest::newRow("TCP") << false;
    QTest::newRow("Unix socket") << true;
}

// The SCGI transport reports the same kinds of events, in the same order, masked the same.
void tst_Trace::scgiTraced()
{
    QFETCH(bool, unixSocket);

    ScgiServer server(unixSocket ? ScgiServer::UnixSocket : ScgiServer::Tcp);
    QVERIFY(server.isListening());
    // An SCGI reply gives its status in a Status header, where HTTP has a status line. The length
    // is taken from the body so that the two always agree.
    const QByteArray head = "Status: 200 OK\r\nContent-Type: text/xml\r\nSet-Cookie: " + cookie
        + "\r\nContent-Length: " + QByteArray::number(answer.size()) + "\r\n\r\n";
    server.defaultResponse.bytes = head + answer;
    // Pieces of 7 bytes cut through header names and through the cookie itself, so masking can
    // only work on the complete header block.
    server.defaultResponse.pieceSize = 7; // the headers in pieces
    Client client(server.url());
    client.setUnixSocketPath(server.socketPath());
    Seen seen;
    int code = 0;
    Ostrel::Query *query = callAndTrace(client, seen, &code);

    QCOMPARE(code, 0);
    QCOMPARE(server.requests.size(), 1);
    QList<int> kinds;
    for (const Client::TraceEvent &event : qAsConst(seen.events)) {
        kinds.append(event.kind);
        QCOMPARE(event.query, query);
    }
    // The exact list also checks that each kind is reported once. The extra parentheses keep the
    // macro from splitting its argument at the commas between the braces.
    QCOMPARE(kinds,
             (QList<int>{Kind::Transport, Kind::RequestHeaders, Kind::RequestBody,
                         Kind::ResponseHeaders, Kind::ResponseBody}));
    const QByteArray peer = unixSocket ? "the Unix socket " + QFile::encodeName(server.socketPath())
                                       : "127.0.0.1 port " + QByteArray::number(server.port());
    QCOMPARE(seen.events.at(0).text, "Connected to " + peer + '\n');
    QCOMPARE(seen.events.at(1).text, server.requests.at(0).headerBlock);
    QCOMPARE(seen.events.at(2).text, server.requests.at(0).body);
    // The cookie is the only difference from what the server sent; the other headers and the blank
    // line at the end stay.
    QCOMPARE(seen.events.at(3).text, QByteArray(head).replace(cookie, "***"));
    QCOMPARE(seen.events.at(4).text, answer);
}

void tst_Trace::noHandlerNoEvents()
{
    HttpServer server;
    server.defaultResponse = HttpServer::Response::ok(answer);
    Client client(server.url());
    Seen seen;
    // Shows first that this client does report events with a handler set. Without that, the empty
    // list at the end would prove nothing.
    callAndTrace(client, seen);
    QVERIFY(!seen.events.isEmpty());
    // An empty handler turns the trace off for later calls.
    seen.events.clear();
    client.setTraceHandler({});
    Ostrel::Query *query = client.start(QStringLiteral("add"), {1});
    QSignalSpy finished(query, &Ostrel::Query::finished);
    QVERIFY(finished.wait(20000));
    QVERIFY(seen.events.isEmpty());
}

void tst_Trace::handlerEndsTheCall_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("destroyClient");

    // A kind of -1 matches any event, so the handler acts on the very first one.
    QTest::newRow("abort at the first event") << -1 << false;
    QTest::newRow("abort at the response body") << int(Kind::ResponseBody) << false;
    QTest::newRow("client destroyed at the first event") << -1 << true;
    QTest::newRow("client destroyed at the response headers") << int(Kind::ResponseHeaders) << true;
    QTest::newRow("client destroyed at the response body") << int(Kind::ResponseBody) << true;
}

// A handler may end the call, or the client with it, at any event: one outcome or none,
// and no event after that.
void tst_Trace::handlerEndsTheCall()
{
    QFETCH(int, kind);
    QFETCH(bool, destroyClient);

    HttpServer server;
    server.defaultResponse = HttpServer::Response::ok(answer);
    auto client = std::make_unique<Client>(server.url());
    // Set only when start() returns, while the handler calls abort() through it. The abort rows
    // therefore rely on no event being reported from inside start().
    Ostrel::Query *query = nullptr;
    int eventsAfterEnd = 0;
    bool ended = false;
    client->setTraceHandler([&](const Client::TraceEvent &event) {
        // From here on events are only counted, and the test expects none.
        if (ended) {
            ++eventsAfterEnd;
            return;
        }
        if (kind >= 0 && event.kind != kind)
            return;
        // Set before the call is ended, so that an event raised from within abort() or the
        // client's destruction counts as one too many.
        ended = true;
        if (destroyClient)
            client.reset();
        else
            query->abort();
    });
    query = client->start(QStringLiteral("add"), {1});
    QList<int> faults;
    int messages = 0;
    connect(query, &Ostrel::Query::message, this, [&messages] { ++messages; });
    connect(query, &Ostrel::Query::fault, this, [&faults](int code) { faults.append(code); });
    QTRY_VERIFY_WITH_TIMEOUT(ended, 20000);
    if (destroyClient) {
        // Runs the event loop once, so that a fault still queued for the destroyed client's call
        // would be delivered and seen.
        QTest::qWait(0);
        QCOMPARE(faults, QList<int>{});
    } else {
        // Retried because the fault may come only after the handler has returned. The list must
        // hold exactly one.
        QTRY_COMPARE(faults, QList<int>{int(Ostrel::CallAbortedError)});
    }
    // Holds for the response body rows too, where the answer has already arrived when the call is
    // ended.
    QCOMPARE(messages, 0);
    QCOMPARE(eventsAfterEnd, 0);
}

void tst_Trace::masking_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("masked");

    // Basic and Digest keep the scheme name and lose the rest, a Cookie loses its whole value, and
    // Host shows that other lines are left alone.
    QTest::newRow("request headers")
        << QByteArray(
               "POST / HTTP/1.1\r\nAuthorization: Basic YWxpY2U6cHc=\r\nCookie: a=1; b=2\r\n"
               "Proxy-Authorization: Digest username=\"u\", response=\"x\"\r\nHost: h\r\n\r\n")
        << QByteArray("POST / HTTP/1.1\r\nAuthorization: Basic ***\r\nCookie: ***\r\n"
                      "Proxy-Authorization: Digest ***\r\nHost: h\r\n\r\n");
    // The second line has no space after the colon, and none is added: only the value is replaced.
    QTest::newRow("names in any case") << QByteArray("set-cookie: x\r\nAUTHORIZATION:token\r\n")
                                       << QByteArray("set-cookie: ***\r\nAUTHORIZATION:***\r\n");
    QTest::newRow("a value without a known scheme goes whole")
        << QByteArray("Authorization: Session s3cret token\r\nProxy-Authorization: a b\r\n")
        << QByteArray("Authorization: ***\r\nProxy-Authorization: ***\r\n");
    // The name has to match from the start of the line, not just at its end.
    QTest::newRow("a header that only ends in the name")
        << QByteArray("X-Authorization: v\r\nMy-Cookie: v\r\n")
        << QByteArray("X-Authorization: v\r\nMy-Cookie: v\r\n");
    QTest::newRow("URL password") << QByteArray("Location: http://u:pw@h:1/p?q#f\r\n")
                                  << QByteArray("Location: http://u:***@h:1/p?q#f\r\n");
    // The colon and the @ in "/x:y@z" look like a password, but the slash has already ended the
    // part of the URL that can hold one.
    QTest::newRow("URL without password") << QByteArray("Location: http://u@h/x:y@z\r\n")
                                          << QByteArray("Location: http://u@h/x:y@z\r\n");
    // The user is empty and the password holds an encoded @ (%40). The whole of it is masked, up
    // to the real @ before the host.
    QTest::newRow("URL in a text") << QByteArray("Following the redirect to https://:p%40ss@h/\n")
                                   << QByteArray("Following the redirect to https://:***@h/\n");
    // 0xff and 0xe9 are not valid UTF-8 here, so 0xe9 coming back unchanged shows that the text is
    // handled as bytes.
    QTest::newRow("bytes above ASCII kept") << QByteArray("Set-Cookie: \xff\r\nX: \xe9\r\n")
                                            << QByteArray("Set-Cookie: ***\r\nX: \xe9\r\n");
}

void tst_Trace::masking()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, masked);

    QCOMPARE(Tenvo::maskedCredentials(text), masked);
}

QTEST_GUILESS_MAIN(tst_Trace)
#include "tst_trace.moc"
