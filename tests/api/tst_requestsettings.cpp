// What the client's request settings put on the wire, against the in-process HTTP server on
// 127.0.0.1: raw headers, Basic with the first request, and cookies from a jar.

#include "callrecorder.h"
#include "client.h"
#include "faultcodes.h"
#include "httpserver.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QtTest>

using Ostrel::Client;
using Outcome = CallRecorder::Outcome;
using Response = HttpServer::Response;

namespace {
// The value has no type element, which XML-RPC reads as a string. The tests here check the kind of
// outcome and never this value.
const QByteArray answer
    = "<methodResponse><params><param><value>1</value></param></params></methodResponse>";

// The Authorization header of each request, "" where there was none.
QByteArrayList authorizations(const HttpServer &server)
{
    // One entry is kept per request, in arrival order, so comparing the whole list also checks how
    // many requests were sent.
    QByteArrayList sent;
    for (const HttpServer::Request &request : server.requests)
        sent << request.header("Authorization");
    return sent;
}

// A jar whose cookies a test can read.
class Jar : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::allCookies;
};

// Takes the complete Set-Cookie value, attributes included. Any status but 200 gives an error
// response without a Location, so a redirect needs that header added by the caller.
Response setting(const QByteArray &cookie, int status = 200)
{
    Response response = status == 200 ? Response::ok(answer) : Response::error(status, "Moved");
    response.headers.append({QByteArray("Set-Cookie"), cookie});
    return response;
}
} // namespace

// Lets the enum travel in a QVariant, which addColumn() and QFETCH need. It has to stand outside
// any namespace and before the first use of the type in a test table.
Q_DECLARE_METATYPE(HttpServer::AuthScheme)

class tst_RequestSettings : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void rawHeadersSent();
    void rawHeadersFollowSameHostRedirects();
    void rawHeadersNeverInProxyConnect();
    void authorizationHeaderReplacesUrlCredentials();
    void basicAuthFirst_data();
    void basicAuthFirst();
    void learnedBasicKeptPerHeaderSet();
    void cookiesFromTheJar();
    void cookiesAcrossRedirects();
    void cookiesStayWithTheirClient();
    void jarDestroyedDuringCall();

private:
    Outcome call(Client *client);

    // These three live from init() to cleanup(). A failed QCOMPARE returns from the test at once,
    // but QtTest still runs cleanup(), so a test must not delete them itself.
    HttpServer *server = nullptr;
    Client *client = nullptr;
    CallRecorder *recorder = nullptr;
};

// QtTest runs this before each test function and before each row of a data-driven one, so the
// request list starts empty and index 0 is the test's own first request.
void tst_RequestSettings::init()
{
    server = new HttpServer;
    server->defaultResponse = Response::ok(answer);
    client = new Client(server->url());
    recorder = new CallRecorder;
}

void tst_RequestSettings::cleanup()
{
    // The client goes first, while the recorder that its calls report to and the server that it
    // talks to still exist.
    delete client;
    delete recorder;
    delete server;
}

// Makes an asynchronous call look synchronous. Earlier outcomes are cleared first, so waitFor(1)
// waits for this call and first() is its outcome. If the wait fails, a default Outcome comes back
// and the caller's checks have to catch it. The client is a parameter so that tests can run
// several clients through one recorder.
Outcome tst_RequestSettings::call(Client *caller)
{
    recorder->outcomes.clear();
    caller->call(QStringLiteral("m"), QVariantList(), recorder, CallRecorder::messageSlot, recorder,
                 CallRecorder::faultSlot);
    return recorder->waitFor(1) ? recorder->outcomes.first() : Outcome();
}

void tst_RequestSettings::rawHeadersSent()
{
    client->setRawHeader("Authorization", "Session 3:abc");
    client->setRawHeader("X-Api-Key", "k\t1");
    // An empty value and a null one differ: "" keeps the header and sends it without a value,
    // while the QByteArray() given for x-removed below takes the header out. That removal also
    // shows that names match in any case.
    client->setRawHeader("X-Empty", "");
    client->setRawHeader("X-Removed", "x");
    client->setRawHeader("x-removed", QByteArray());
    QCOMPARE(call(client).kind, Outcome::Message);

    client->setRawHeader("x-api-key", "k2"); // a later call sends the new value
    QCOMPARE(call(client).kind, Outcome::Message);

    QCOMPARE(server->requests.size(), 2);
    const HttpServer::Request &first = server->requests.at(0);
    QCOMPARE(first.header("Authorization"), QByteArray("Session 3:abc"));
    QCOMPARE(first.header("X-Api-Key"), QByteArray("k\t1"));
    // header() gives an empty array for a missing header as well, so only hasHeader() can tell
    // that X-Empty was really sent.
    QVERIFY(first.hasHeader("X-Empty"));
    QCOMPARE(first.header("X-Empty"), QByteArray());
    QVERIFY(!first.hasHeader("X-Removed"));
    // The test never sets this one: raw headers are added to the client's own and do not replace
    // the set.
    QCOMPARE(first.header("Content-Type"), QByteArray("text/xml; charset=utf-8"));
    QCOMPARE(server->requests.at(1).header("X-Api-Key"), QByteArray("k2"));
}

void tst_RequestSettings::rawHeadersFollowSameHostRedirects()
{
    // Status 307 tells the client to repeat the same request at the new place. Only this response
    // is queued, so the second request gets the default answer and the call ends as a message.
    Response redirect = Response::error(307, "Moved");
    redirect.headers.append({QByteArray("Location"), QByteArray("/moved")});
    server->enqueue(redirect);
    client->setRawHeader("Authorization", "Bearer t");
    QCOMPARE(call(client).kind, Outcome::Message);
    QCOMPARE(server->requests.size(), 2);
    QCOMPARE(server->requests.at(1).target, QByteArray("/moved"));
    QCOMPARE(authorizations(*server), QByteArrayList({"Bearer t", "Bearer t"}));
}

// An https call through an HTTP proxy: the proxy sees the CONNECT, without the headers
// meant for the server. A plain http:// call goes to the proxy whole, headers included.
void tst_RequestSettings::rawHeadersNeverInProxyConnect()
{
    // A plain HttpServer plays the proxy. The queued 403 is used up by the CONNECT, and the
    // default answer is left for the plain call.
    HttpServer proxy;
    proxy.enqueue(Response::error(403, "Forbidden")); // no tunnel: the call ends there
    proxy.defaultResponse = Response::ok(answer);
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port()));
    // The .invalid domain is reserved and never resolves, so an answer to either call can only
    // have come through the proxy.
    Client secure(QUrl(QStringLiteral("https://upstream.invalid/rpc")));
    secure.setRawHeader("Authorization", "Bearer secret");
    const Outcome tunnelled = call(&secure);
    Client plain(QUrl(QStringLiteral("http://upstream.invalid/rpc")));
    plain.setRawHeader("Authorization", "Bearer plain");
    const Outcome proxied = call(&plain);
    // The application proxy holds for the whole process. It is reset before the first check,
    // because a failing check returns early and would leave later tests pointed at a proxy that no
    // longer exists.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);

    QCOMPARE(tunnelled.kind, Outcome::Fault);
    QCOMPARE(proxied.kind, Outcome::Message);
    QCOMPARE(proxy.requests.size(), 2);
    QCOMPARE(proxy.requests.at(0).method, QByteArray("CONNECT"));
    // Searches the whole raw request, so the token would be found under any header name.
    QVERIFY(!proxy.requests.at(0).raw.contains("Bearer"));
    QCOMPARE(proxy.requests.at(1).target, QByteArray("http://upstream.invalid/rpc"));
    QCOMPARE(proxy.requests.at(1).header("Authorization"), QByteArray("Bearer plain"));
}

// The raw header goes as it is, and the URL's password never: not even to the server that
// asks for it.
void tst_RequestSettings::authorizationHeaderReplacesUrlCredentials()
{
    // The server would accept the URL's credentials, so the fault below shows that they were not
    // tried.
    server->requireAuth({HttpServer::AuthScheme::Basic}, QStringLiteral("alice"),
                        QStringLiteral("hunter2"));
    // Must come before the code that warns, as QtTest only matches later messages. It also fails
    // the test if the warning never appears.
    QTest::ignoreMessage(QtWarningMsg,
                         "The raw Authorization header is sent instead of the credentials in "
                         "the URL, which are not used");
    client->setRawHeader("Authorization", "Session 7");
    client->setUrl(server->url(QStringLiteral("/rpc"), QStringLiteral("alice:hunter2")));
    client->setBasicAuthFirst(true);
    const Outcome outcome = call(client);
    QCOMPARE(outcome.kind, Outcome::Fault);
    QCOMPARE(outcome.code, int(Ostrel::AccessDeniedError));
    // A single entry means that the server's refusal brought no second attempt.
    QCOMPARE(authorizations(*server), QByteArrayList{"Session 7"});
}

void tst_RequestSettings::basicAuthFirst_data()
{
    QTest::addColumn<HttpServer::AuthScheme>("offered");
    QTest::addColumn<bool>("basicFirst");
    QTest::addColumn<bool>("digest");
    // 0 stands for no fault, and any other value is the fault code expected.
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArrayList>("schemes"); // of each request's Authorization

    using Scheme = HttpServer::AuthScheme;
    const int denied = Ostrel::AccessDeniedError;
    // Two requests: the first goes without credentials and is refused, the second answers the
    // challenge.
    QTest::newRow("off: waits for the challenge")
        << Scheme::Basic << false << false << 0 << QByteArrayList{"", "Basic"};
    QTest::newRow("on: one request")
        << Scheme::Basic << true << false << 0 << QByteArrayList{"Basic"};
    QTest::newRow("on, Digest-only server: no Digest round")
        << Scheme::Digest << true << false << denied << QByteArrayList{"Basic"};
    // A Digest answer is computed from a nonce in the server's challenge, so the first request has
    // to go without the header even though Basic first is on.
    QTest::newRow("on, with Digest asked for: Digest wins")
        << Scheme::Digest << true << true << 0 << QByteArrayList{"", "Digest"};
}

void tst_RequestSettings::basicAuthFirst()
{
    QFETCH(HttpServer::AuthScheme, offered);
    QFETCH(bool, basicFirst);
    QFETCH(bool, digest);
    QFETCH(int, code);
    QFETCH(QByteArrayList, schemes);

    server->requireAuth({offered}, QStringLiteral("alice"), QStringLiteral("hunter2"));
    client->setUrl(server->url(QStringLiteral("/rpc"), QStringLiteral("alice:hunter2")));
    client->setBasicAuthFirst(basicFirst);
    client->setDigestAuthEnabled(digest);
    const Outcome outcome = call(client);
    QCOMPARE(outcome.kind, code ? Outcome::Fault : Outcome::Message);
    QCOMPARE(outcome.code, code);
    QByteArrayList sent;
    // Keeps the scheme and drops the credentials, which differ from run to run for Digest. An
    // empty entry has no space and stays empty.
    for (const QByteArray &authorization : authorizations(*server))
        sent << authorization.left(authorization.indexOf(' '));
    QCOMPARE(sent, schemes);
}

// A server that let a user in on Basic alone gets it at once from then on, but not from a
// client that sends other headers: they may stand for another session.
void tst_RequestSettings::learnedBasicKeptPerHeaderSet()
{
    server->requireAuth({HttpServer::AuthScheme::Basic}, QStringLiteral("alice"),
                        QStringLiteral("hunter2"));
    const QUrl url = server->url(QStringLiteral("/rpc"), QStringLiteral("alice:hunter2"));
    client->setUrl(url);
    client->setRawHeader("X-Session", "1");
    QCOMPARE(call(client).kind, Outcome::Message);
    QCOMPARE(call(client).kind, Outcome::Message);
    Client other(url);
    other.setRawHeader("X-Session", "2");
    QCOMPARE(call(&other).kind, Outcome::Message);
    QByteArrayList sent = authorizations(*server);
    for (QByteArray &authorization : sent)
        authorization = authorization.left(5);
    // The first call is challenged (empty, then Basic), the second sends Basic at once, and the
    // other client starts over with two requests: five in all. left(5) is just the length of
    // "Basic".
    QCOMPARE(sent, QByteArrayList({"", "Basic", "Basic", "", "Basic"}));
}

void tst_RequestSettings::cookiesFromTheJar()
{
    // The jar is a local and is gone before cleanup() deletes the client, so the client outlives
    // it here and in the other cookie tests.
    Jar jar;
    jar.setCookiesFromUrl({QNetworkCookie("pre", "set")}, server->url());
    client->setCookieJar(&jar);
    client->setRawHeader("Cookie", "raw=1");
    server->enqueue(setting("sid=abc; Path=/; HttpOnly"));
    QCOMPARE(call(client).kind, Outcome::Message);
    QCOMPARE(call(client).kind, Outcome::Message);

    // The raw Cookie header comes first and the jar's cookies are joined to it in the same header.
    // The sid cookie arrives with the first answer, so only the second request can carry it.
    QCOMPARE(server->requests.at(0).header("Cookie"), QByteArray("raw=1; pre=set"));
    QCOMPARE(server->requests.at(1).header("Cookie"), QByteArray("raw=1; pre=set; sid=abc"));
    QList<QByteArray> names;
    for (const QNetworkCookie &cookie : jar.allCookies())
        names << cookie.name();
    // Sorted so that the comparison does not depend on the order in which the jar keeps its
    // cookies.
    std::sort(names.begin(), names.end());
    QCOMPARE(names, QList<QByteArray>({"pre", "sid"}));
}

// A cookie set with a redirect goes with the redirected request, for its own path.
void tst_RequestSettings::cookiesAcrossRedirects()
{
    Jar jar;
    client->setCookieJar(&jar);
    Response redirect = setting("moved=1; Path=/next", 302);
    redirect.headers.append({QByteArray("Location"), QByteArray("/next")});
    server->enqueue(redirect);
    QCOMPARE(call(client).kind, Outcome::Message);
    QCOMPARE(server->requests.size(), 2);
    QVERIFY(!server->requests.at(0).hasHeader("Cookie"));
    QCOMPARE(server->requests.at(1).header("Cookie"), QByteArray("moved=1"));
    QCOMPARE(call(client).kind, Outcome::Message); // to /rpc: not on the cookie's path
    QVERIFY(!server->requests.at(2).hasHeader("Cookie"));
}

// Clients share the thread's kept handles and connections, never each other's cookies.
void tst_RequestSettings::cookiesStayWithTheirClient()
{
    Jar jar;
    client->setCookieJar(&jar);
    server->enqueue(setting("sid=mine"));
    QCOMPARE(call(client).kind, Outcome::Message);
    Client withoutJar(server->url());
    QCOMPARE(call(&withoutJar).kind, Outcome::Message);
    Jar otherJar;
    Client withOtherJar(server->url());
    withOtherJar.setCookieJar(&otherJar);
    QCOMPARE(call(&withOtherJar).kind, Outcome::Message);
    // Taking the jar away must stop its cookies even for the client that received them.
    client->setCookieJar(nullptr);
    QCOMPARE(call(client).kind, Outcome::Message);

    QCOMPARE(server->requests.size(), 4);
    // Starts at 1 because request 0 is the one whose answer sets the cookie. The number in the
    // message tells which later client failed.
    for (int i = 1; i < 4; ++i)
        QVERIFY2(!server->requests.at(i).hasHeader("Cookie"), qPrintable(QString::number(i)));
    // Proves that all four calls went over the same kept connection. With separate connections the
    // checks above would say nothing about sharing.
    QCOMPARE(server->connectionCount(), 1);
    QVERIFY(otherJar.allCookies().isEmpty());
}

// A jar shared with a QNetworkAccessManager may go while a call runs.
void tst_RequestSettings::jarDestroyedDuringCall()
{
    auto *jar = new Jar;
    client->setCookieJar(jar);
    // The answer, with its cookie, is held back for 200 ms so that it arrives when there is no jar
    // left to put it in.
    Response slow = setting("sid=late");
    slow.delayMs = 200;
    server->enqueue(slow);
    client->call(QStringLiteral("m"), QVariantList(), recorder, CallRecorder::messageSlot, recorder,
                 CallRecorder::faultSlot);
    // Waits until the server has the request, so that the jar is deleted with the call in flight
    // and not before it starts.
    QTRY_COMPARE(server->requests.size(), 1);
    delete jar;
    QVERIFY(recorder->waitFor(1));
    QCOMPARE(recorder->outcomes.first().kind, Outcome::Message);
    QCOMPARE(client->cookieJar(), nullptr);
}

QTEST_GUILESS_MAIN(tst_RequestSettings)
#include "tst_requestsettings.moc"
