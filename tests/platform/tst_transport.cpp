// The libcurl transport against real servers on 127.0.0.1.

#include "curltransfer_p.h"
#include "httpserver.h"
#include "logcapture.h"
#include "opensockets.h"
#include "tlsfiles.h"

#include <QDir>
#include <QNetworkProxy>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <numeric>

using MetaData = QList<QPair<QString, QString>>;
Q_DECLARE_METATYPE(HttpServer::Response)

namespace {

// What one job did, in order: its data chunks, then its result.
struct Outcome
{
    bool reported = false;
    int results = 0;
    int error = -1;
    QString text;
    QByteArray body;
    int chunks = 0;
    bool dataAfterResult = false;
    bool freed = false;
};

class Watcher
{
public:
    Watcher(Tenvo::TransferJob *job, Outcome *outcome) : job(job)
    {
        QObject::connect(job, &Tenvo::TransferJob::data, job,
                         [outcome](Tenvo::Job *, const QByteArray &bytes) {
                             outcome->dataAfterResult |= outcome->reported;
                             outcome->body += bytes;
                             ++outcome->chunks;
                         });
        QObject::connect(job, &Errand::result, job, [outcome](Errand *from) {
            outcome->reported = true;
            ++outcome->results;
            outcome->error = from->error();
            outcome->text = from->errorString();
        });
    }
    QPointer<Tenvo::TransferJob> job;
};

Tenvo::TransferJob *post(const QUrl &url, const QByteArray &body, const MetaData &metaData,
                         const Tenvo::TransferOptions &options = {})
{
    Tenvo::TransferJob *job = Tenvo::http_post(url, body, options, Tenvo::HideProgressInfo);
    for (const auto &pair : metaData)
        job->addMetaData(pair.first, pair.second);
    return job;
}

// Posts and waits for the result, then for the job to be deleted.
Outcome run(const QUrl &url, const QByteArray &body = "<call/>", const MetaData &metaData = {},
            const Tenvo::TransferOptions &options = {})
{
    Outcome outcome;
    Watcher watcher(post(url, body, metaData, options), &outcome);
    if (QTest::qWaitFor([&] { return outcome.reported; }, 20000))
        outcome.freed = QTest::qWaitFor([&] { return watcher.job.isNull(); }, 5000);
    return outcome;
}

// "gzip", "deflate" (the zlib form) or "raw deflate", which servers send as deflate too.
QByteArray compressed(const QByteArray &data, const QByteArray &form)
{
    const int window = form == "gzip" ? 31 : form == "deflate" ? 15 : -15;
    z_stream stream = {};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, window, 9, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// A response with these bytes as its body, in this Content-Encoding.
HttpServer::Response withEncoding(const QByteArray &bytes, const QByteArray &encoding)
{
    HttpServer::Response response = HttpServer::Response::ok(bytes);
    response.headers.append({"Content-Encoding", encoding});
    return response;
}

HttpServer::Response encoded(const QByteArray &body, const QByteArray &form)
{
    return withEncoding(compressed(body, form), form == "gzip" ? "gzip" : "deflate");
}

const QString userInfo = QStringLiteral("alice:hunter2");

// tests/shared/tls_peer.py with dir's cert.pem and key.pem: a Python HTTPS server with one
// TLS context for all its connections, so that its session tickets resume.
class TlsPeer
{
public:
    TlsPeer(const QTemporaryDir &dir, const QStringList &options)
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(OSTREL_PYTHON),
                      QStringList{QStringLiteral(OSTREL_TEST_DATA_DIR "/shared/tls_peer.py"),
                                  dir.filePath(QStringLiteral("cert.pem")),
                                  dir.filePath(QStringLiteral("key.pem"))}
                          + options);
        const QList<QByteArray> first = nextLine().split(' ');
        port = first.value(0) == "PORT" ? quint16(first.value(1).toUInt()) : 0;
    }
    ~TlsPeer()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(5000);
    }
    Q_DISABLE_COPY(TlsPeer)

    QUrl url() const { return QUrl(QStringLiteral("https://127.0.0.1:%1/rpc").arg(port)); }
    // "full" or "resumed" for each TLS connection that has come since the last call.
    QByteArrayList handshakes()
    {
        QByteArrayList states;
        while (process.canReadLine() || process.waitForReadyRead(100))
            states << nextLine().split(' ').value(1);
        return states;
    }

    quint16 port = 0;

private:
    QByteArray nextLine()
    {
        while (!process.canReadLine() && process.waitForReadyRead(10000)) { }
        return process.readLine().trimmed();
    }
    QProcess process;
};

// Answers every request with "100 Continue", again and again, and never with more.
class EndlessContinue : public QTcpServer
{
public:
    EndlessContinue()
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                auto *interval = new QTimer(socket);
                connect(interval, &QTimer::timeout, socket,
                        [socket] { socket->write("HTTP/1.1 100 Continue\r\n\r\n"); });
                interval->start(100);
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/rpc").arg(serverPort())); }
};

// Answers each request with a head that announces a body of the given length, then says
// nothing more.
class Announcing : public QTcpServer
{
public:
    explicit Announcing(qint64 length, const QByteArray &extraHeaders = QByteArray())
    {
        listen(QHostAddress::LocalHost);
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n" + extraHeaders
            + "Content-Length: " + QByteArray::number(length) + "\r\n\r\n";
        connect(this, &QTcpServer::newConnection, this, [this, head] {
            while (QTcpSocket *socket = nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, socket, [socket, head] {
                    socket->readAll();
                    socket->write(head);
                });
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/rpc").arg(serverPort())); }
};

// The highest descriptor open in the process.
int highestDescriptor()
{
    int highest = 0;
    for (const QString &name :
         QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System))
        highest = qMax(highest, name.toInt());
    return highest;
}

// Makes server ask for alice's password hunter2 by the schemes named in offered
// ("basic,digest"), in that order.
void requireAlice(HttpServer &server, const QString &offered)
{
    QList<HttpServer::AuthScheme> schemes;
    for (const QString &scheme : offered.split(QLatin1Char(',')))
        schemes << (scheme == QLatin1String("basic") ? HttpServer::AuthScheme::Basic
                                                     : HttpServer::AuthScheme::Digest);
    server.requireAuth(schemes, QStringLiteral("alice"), QStringLiteral("hunter2"));
}

// The meta data of a call that waits for a Digest challenge before it sends credentials if
// digestAsked, or none.
MetaData digestAskedFor(bool digestAsked)
{
    MetaData metaData;
    if (digestAsked)
        metaData.append({QStringLiteral("WWW-Authenticate:"), QStringLiteral("Digest")});
    return metaData;
}

// The scheme of the Authorization header of each request from the given one on ("" for
// none).
QByteArrayList authorizations(const HttpServer &server, int from = 0)
{
    QByteArrayList schemes;
    for (int i = from; i < server.requests.size(); ++i)
        schemes << server.requests.at(i).header("Authorization").split(' ').value(0);
    return schemes;
}

// Qt warns when a socket notifier watches a descriptor that has been closed.
bool noSocketWarnings(const LogCapture &log)
{
    const QList<LogCapture::Message> messages = log.messages();
    return std::none_of(messages.cbegin(), messages.cend(), [](const LogCapture::Message &m) {
        return m.text.contains(QLatin1String("QSocketNotifier"));
    });
}

} // namespace

class tst_Transport : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void requestAsSent_data();
    void requestAsSent();
    void eachCallSendsItsOwnHeaders();
    void bodyInChunksThenResult();
    void compressedResponse_data();
    void compressedResponse();
    void connectionReused();
    void keptConnectionClosedByServer();
    void manyInFlight();
    void transferInAnotherThread();
    void failures_data();
    void failures();
    void responseAtTheSizeBound();
    void responseTimeoutCountsSilence();
    void connectTimeoutBeyondAnEarlierOne();
    void authentication_data();
    void authentication();
    void schemeAnsweredOnceAsked_data();
    void schemeAnsweredOnceAsked();
    void untrustedCertificateRefused();
    void privateCertificateAuthority_data();
    void privateCertificateAuthority();
    void removedCaEndsItsTrust_data();
    void removedCaEndsItsTrust();
    void callDeadline_data();
    void callDeadline();
    void limitsOfJobsTogether_data();
    void limitsOfJobsTogether();
    void responseSizeBoundSet();
    void announcedLengthBeyondTheBound_data();
    void announcedLengthBeyondTheBound();
    void announcedLengthOfCompressedBody();
    void lineBreakInCredentials_data();
    void lineBreakInCredentials();
    void redirectRefused_data();
    void redirectRefused();
    void redirectUpgradeToHttps();
    void redirectUpgradeByDefaultPorts_data();
    void redirectUpgradeByDefaultPorts();
    void redirectTargetUserInfoDropped_data();
    void redirectTargetUserInfoDropped();
    void idleConnectionsClosed();
    void idleConnectionsKeptForCallsAboutToStart();
    void idleConnectionsBounded();
    void outOfDescriptors();
    void kill_data();
    void kill();
    void killFromDataReceiver();
    void deletedOnceResultReturns();
    void nestedLoopInDataReceiver();
    void killBeforeStart();
    void killOthersFromResult();
    void redirectKeepsPost_data();
    void redirectKeepsPost();
    void applicationProxy();
    void environmentProxyIgnored();
};

void tst_Transport::requestAsSent_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("small") << QByteArray("<?xml version=\"1.0\"?><methodCall/>");
    // libcurl asks for "100 Continue" from 1 MiB on unless told otherwise.
    QTest::newRow("2 MiB") << QByteArray(2 * 1024 * 1024, 'x');
}

void tst_Transport::requestAsSent()
{
    QFETCH(QByteArray, body);
    HttpServer server;
    server.enqueue(HttpServer::Response::ok("answer"));
    const MetaData metaData{
        {QStringLiteral("content-type"), QStringLiteral("Content-Type: text/xml; charset=utf-8")},
        {QStringLiteral("UserAgent"), QStringLiteral("replaced")},
        {QStringLiteral("ConnectTimeout"), QStringLiteral("50")},
        {QStringLiteral("UserAgent"),
         QStringLiteral("Ostrel\vtest\r\nX-Injected: 1\x7f\x1b[31m\u009b\tend")},
        {QStringLiteral("Unknown"), QStringLiteral("ignored")}};

    const Outcome outcome = run(server.url(QStringLiteral("/rpc/path"), userInfo), body, metaData);

    QCOMPARE(outcome.error, 0);
    QCOMPARE(outcome.body, QByteArray("answer"));
    QVERIFY(outcome.freed);
    QCOMPARE(server.requests.size(), 1);
    const HttpServer::Request &request = server.requests.at(0);
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.target, QByteArray("/rpc/path"));
    QCOMPARE(request.version, QByteArray("HTTP/1.1"));
    QCOMPARE(request.header("Content-Type"), QByteArray("text/xml; charset=utf-8"));
    QCOMPARE(request.header("User-Agent"), QByteArray("Ostrel test  X-Injected: 1  [31m  end"));
    QCOMPARE(request.header("Content-Length"), QByteArray::number(body.size()));
    QCOMPARE(request.body, body);
    QVERIFY(!request.hasHeader("Expect"));
    QVERIFY(!request.hasHeader("X-Injected"));
    // Credentials wait for the server to ask.
    QVERIFY(!request.hasHeader("Authorization"));
    QVERIFY(!request.raw.contains("hunter2"));
    const QByteArray accepted = request.header("Accept-Encoding");
    QVERIFY2(accepted.contains("gzip") && accepted.contains("deflate"), accepted);
}

// Calls to one server reuse one libcurl handle, which keeps the last call's settings: each
// call still goes out with its own headers and body.
void tst_Transport::eachCallSendsItsOwnHeaders()
{
    HttpServer server;
    const auto metaData = [](const QString &contentType, const QString &userAgent) {
        return MetaData{{QStringLiteral("content-type"), contentType},
                        {QStringLiteral("UserAgent"), userAgent}};
    };
    const QString xml = QStringLiteral("Content-Type: text/xml");
    QCOMPARE(run(server.url(), "<one/>", metaData(xml, QStringLiteral("first"))).error, 0);
    QCOMPARE(run(server.url(), "<two/>", metaData(xml, QStringLiteral("second"))).error, 0);
    QCOMPARE(run(server.url(), "<three/>", metaData(QStringLiteral("text/plain"), QString())).error,
             0);

    QCOMPARE(server.requests.size(), 3);
    QCOMPARE(server.requests.at(0).header("User-Agent"), QByteArray("first"));
    QCOMPARE(server.requests.at(1).header("User-Agent"), QByteArray("second"));
    QVERIFY(!server.requests.at(2).hasHeader("User-Agent"));
    QCOMPARE(server.requests.at(1).header("Content-Type"), QByteArray("text/xml"));
    QCOMPARE(server.requests.at(2).header("Content-Type"), QByteArray("text/plain"));
    QCOMPARE(server.requests.at(2).body, QByteArray("<three/>"));
}

void tst_Transport::bodyInChunksThenResult()
{
    HttpServer server;
    HttpServer::Response response = HttpServer::Response::ok("<first/><second/><third/><fourth/>");
    response.chunked = true;
    response.pieceSize = 8;
    response.pieceDelayMs = 50;
    server.enqueue(response);

    const Outcome outcome = run(server.url());

    QCOMPARE(outcome.error, 0);
    QCOMPARE(outcome.body, response.body);
    QVERIFY2(outcome.chunks >= 2, QByteArray::number(outcome.chunks));
    QCOMPARE(outcome.results, 1);
    QVERIFY(!outcome.dataAfterResult);
}

void tst_Transport::compressedResponse_data()
{
    QTest::addColumn<QByteArray>("form");
    QTest::addColumn<QByteArray>("encoding"); // the header's value, if not the form's
    QTest::addColumn<int>("pieceSize"); // of the writes, if not all at once
    QTest::newRow("gzip") << QByteArray("gzip") << QByteArray() << 0;
    QTest::newRow("deflate") << QByteArray("deflate") << QByteArray() << 0;
    QTest::newRow("raw deflate") << QByteArray("raw deflate") << QByteArray() << 0;
    QTest::newRow("x-gzip") << QByteArray("gzip") << QByteArray("x-gzip") << 0;
    QTest::newRow("zlib form as gzip") << QByteArray("deflate") << QByteArray("gzip") << 0;
    QTest::newRow("identity, then gzip") << QByteArray("gzip") << QByteArray("identity, GZIP") << 0;
    // A deflate body's form shows in its first two bytes.
    QTest::newRow("gzip, a byte at a time") << QByteArray("gzip") << QByteArray() << 1;
    QTest::newRow("deflate, a byte at a time") << QByteArray("deflate") << QByteArray() << 1;
    QTest::newRow("raw deflate, a byte at a time")
        << QByteArray("raw deflate") << QByteArray() << 1;
}

void tst_Transport::compressedResponse()
{
    QFETCH(QByteArray, form);
    QFETCH(QByteArray, encoding);
    QFETCH(int, pieceSize);
    HttpServer server;
    const QByteArray body = QByteArray("<value><string>repeated</string></value>").repeated(1000);
    HttpServer::Response response = encoded(body, form);
    if (!encoding.isEmpty())
        response.headers.last().second = encoding;
    response.pieceSize = pieceSize;
    response.pieceDelayMs = pieceSize ? 1 : 0;
    server.enqueue(response);

    const Outcome outcome = run(server.url());

    QCOMPARE(outcome.error, 0);
    QCOMPARE(outcome.body, body);
}

void tst_Transport::connectionReused()
{
    HttpServer server;
    QCOMPARE(run(server.url()).error, 0);
    QCOMPARE(run(server.url()).error, 0);
    QCOMPARE(server.requests.size(), 2);
    QCOMPARE(server.connectionCount(), 1);
    QCOMPARE(server.requests.at(1).connection, 0);
}

// The server answers a request with keep-alive, then closes the connection while the
// client holds it idle. The next call still succeeds, and the closed connection leaves no
// socket watched (Qt would warn of an invalid socket).
void tst_Transport::keptConnectionClosedByServer()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    int answered = 0;
    int closed = 0;
    connect(&server, &QTcpServer::newConnection, &server, [&] {
        QTcpSocket *socket = server.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [socket, &answered] {
            if (!socket->readAll().endsWith("<call/>"))
                return;
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
            ++answered;
            QTimer::singleShot(50, socket, [socket] { socket->disconnectFromHost(); });
        });
        connect(socket, &QTcpSocket::disconnected, socket, [socket, &closed] {
            ++closed;
            socket->deleteLater();
        });
    });
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/rpc").arg(server.serverPort()));

    LogCapture log;
    for (int call = 1; call <= 3; ++call) {
        const Outcome outcome = run(url);
        QCOMPARE(outcome.error, 0);
        QCOMPARE(outcome.body, QByteArray("ok"));
        QCOMPARE(answered, call);
        QTRY_COMPARE(closed, call);
    }
    QVERIFY(noSocketWarnings(log));
}

void tst_Transport::manyInFlight()
{
    HttpServer server;
    server.defaultResponse = HttpServer::Response::ok(QByteArray(5000, 'r'));
    QVector<Outcome> outcomes(64);
    for (Outcome &outcome : outcomes)
        Watcher watcher(post(server.url(), "<call/>", {}), &outcome);
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(outcomes.cbegin(), outcomes.cend(),
                                         [](const Outcome &o) { return o.reported; }),
                             20000);
    for (const Outcome &outcome : qAsConst(outcomes)) {
        QCOMPARE(outcome.error, 0);
        QCOMPARE(outcome.body, server.defaultResponse.body);
    }
    QCOMPARE(server.requests.size(), 64);
}

// Each thread drives its own transfers; its driver goes when the thread ends.
void tst_Transport::transferInAnotherThread()
{
    HttpServer server;
    server.enqueue(HttpServer::Response::ok("threaded"));
    QThread thread;
    QObject context;
    context.moveToThread(&thread);
    Outcome outcome;
    QMetaObject::invokeMethod(&context, [&] {
        Watcher watcher(post(server.url(), "<call/>", {}), &outcome);
        QObject::connect(watcher.job, &Errand::result, [&thread] { thread.quit(); });
    });
    thread.start();
    QTRY_VERIFY_WITH_TIMEOUT(thread.isFinished(), 20000);
    QCOMPARE(outcome.error, 0);
    QCOMPARE(outcome.body, QByteArray("threaded"));
}

void tst_Transport::failures_data()
{
    QTest::addColumn<QString>("target"); // "server", "refused", "stalled" or a URL
    QTest::addColumn<HttpServer::Response>("response");
    QTest::addColumn<MetaData>("metaData");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");

    using Response = HttpServer::Response;
    const Response none;
    const MetaData fastTimeouts{{QStringLiteral("ConnectTimeout"), QStringLiteral("0.3")},
                                {QStringLiteral("ResponseTimeout"), QStringLiteral("0.3")}};

    QTest::newRow("empty URL") << QString() << none << MetaData() << int(Tenvo::ErrorMalformedUrl)
                               << "The URL is empty";
    QTest::newRow("bad port") << "http://127.0.0.1:99999/rpc" << none << MetaData()
                              << int(Tenvo::ErrorMalformedUrl) << "Malformed URL";
    QTest::newRow("bracket not closed")
        << "http://alice:hunter2@[::1/rpc" << none << MetaData() << int(Tenvo::ErrorMalformedUrl)
        << "Malformed URL: \"[\" opens an IPv6 address that no \"]\" closes "
           "(http://alice@[::1/rpc)";
    QTest::newRow("unsupported") << "ftp://alice:hunter2@127.0.0.1/rpc" << none << MetaData()
                                 << int(Tenvo::ErrorUnsupportedProtocol)
                                 << "Unsupported protocol \"ftp\": only http, https and scgi are "
                                    "supported (ftp://alice@127.0.0.1/rpc)";
    // A name longer than DNS allows fails in the resolver without any DNS traffic.
    const QString longName
        = (QString(50, QLatin1Char('a')) + QLatin1Char('.')).repeated(6).chopped(1);
    QTest::newRow("unknown host") << QStringLiteral("http://%1/rpc").arg(longName) << none
                                  << MetaData() << int(Tenvo::ErrorUnknownHost) << "resolve";
    QTest::newRow("refused") << "refused" << none << MetaData()
                             << int(Tenvo::ErrorConnectionRefused)
                             << "Connection refused (http://127.0.0.1:";
    QTest::newRow("connect timeout")
        << "stalled" << none << fastTimeouts << int(Tenvo::ErrorConnectTimeout)
        << "Connecting to the server timed out";

    Response silent;
    silent.ending = Response::NeverAnswer;
    QTest::newRow("no answer") << "server" << silent << fastTimeouts
                               << int(Tenvo::ErrorResponseTimeout) << "No response from the server";
    Response stalling = Response::ok("<params>" + QByteArray(100, ' ') + "</params>");
    stalling.pieceSize = 20;
    stalling.pieceDelayMs = 5000;
    QTest::newRow("stall mid-body")
        << "server" << stalling << fastTimeouts << int(Tenvo::ErrorResponseTimeout)
        << "No response from the server";

    QTest::newRow("404") << "server" << Response::error(404, "Not Found") << MetaData()
                         << int(Tenvo::ErrorHttpStatus)
                         << "HTTP 404 Not Found (http://alice@127.0.0.1:";
    QTest::newRow("500") << "server" << Response::error(500, "Kaputt") << MetaData()
                         << int(Tenvo::ErrorHttpStatus) << "HTTP 500 Kaputt";
    QTest::newRow("302 without Location") << "server" << Response::error(302, "Found") << MetaData()
                                          << int(Tenvo::ErrorHttpStatus) << "HTTP 302 Found";
    // The transport's texts never carry a server's control characters to a terminal.
    QTest::newRow("control characters in the reason")
        << "server" << Response::error(500, "Oops \x1b]0;TITLE\x07 \x9b\x7f\ttab") << MetaData()
        << int(Tenvo::ErrorHttpStatus)
        << QStringLiteral("HTTP 500 Oops \uFFFD]0;TITLE\uFFFD \uFFFD\uFFFD\ttab");
    Response folded = Response::error(500, "Kaputt");
    folded.headers.append({QByteArray("X-Note"), QByteArray("see below\r\n  HTTP/1.1 200 OK")});
    QTest::newRow("status line in a folded header")
        << "server" << folded << MetaData() << int(Tenvo::ErrorHttpStatus) << "HTTP 500 Kaputt";
    Response hugeHeader = Response::ok("<params/>");
    hugeHeader.headers.append({QByteArray("X-Huge"), QByteArray(200 * 1024, 'h')});
    const QString headersTooLarge = QStringLiteral(
        "The response headers are larger than the transport accepts: 100 KiB a line, 300 KiB "
        "in all");
    QTest::newRow("header too large") << "server" << hugeHeader << MetaData()
                                      << int(Tenvo::ErrorResponseTooLarge) << headersTooLarge;
    Response manyHeaders = Response::ok("<params/>");
    for (int i = 0; i < 400; ++i)
        manyHeaders.headers.append(
            {QByteArray("X-Many-") + QByteArray::number(i), QByteArray(1000, 'm')});
    QTest::newRow("headers too large") << "server" << manyHeaders << MetaData()
                                       << int(Tenvo::ErrorResponseTooLarge) << headersTooLarge;
    // libcurl's own decoding let the first two pass, and worded the others.
    const QByteArray gzipped = compressed(QByteArray("<params/>").repeated(100), "gzip");
    QTest::newRow("compressed body cut short")
        << "server" << withEncoding(gzipped.chopped(12), "gzip") << MetaData()
        << int(Tenvo::ErrorConnectionDropped)
        << "The response ends in the middle of its compressed data";
    QTest::newRow("deflate body of one byte")
        << "server" << withEncoding(compressed("<params/>", "deflate").left(1), "deflate")
        << MetaData() << int(Tenvo::ErrorConnectionDropped)
        << "The response ends in the middle of its compressed data";
    QTest::newRow("data after the compressed body")
        << "server" << withEncoding(gzipped + "trailing", "gzip") << MetaData()
        << int(Tenvo::ErrorTransfer)
        << "The response has data after the end of its compressed data";
    QByteArray corrupt = gzipped;
    corrupt[12] = char(0xff);
    QTest::newRow("corrupt compressed body")
        << "server" << withEncoding(corrupt, "gzip") << MetaData() << int(Tenvo::ErrorTransfer)
        << "The response's compressed data is corrupt: ";
    QTest::newRow("unknown encoding")
        << "server" << withEncoding("<params/>", "br") << MetaData() << int(Tenvo::ErrorTransfer)
        << "The response is in an encoding the transport does not read: br";
    QTest::newRow("two compressions")
        << "server" << withEncoding(gzipped, "gzip, deflate") << MetaData()
        << int(Tenvo::ErrorTransfer)
        << "The response is in an encoding the transport does not read: gzip, deflate";
    QTest::newRow("401 without challenge")
        << "server" << Response::error(401, "Unauthorized") << MetaData()
        << int(Tenvo::ErrorAccessDenied) << "Access denied, HTTP 401 Unauthorized";

    const QString dropped
        = QStringLiteral("The connection closed before the whole response arrived");
    Response cut = Response::ok(QByteArray(1000, 'b'));
    cut.ending = Response::DropMidBody;
    QTest::newRow("dropped mid-body")
        << "server" << cut << MetaData() << int(Tenvo::ErrorConnectionDropped) << dropped;
    cut.chunked = true;
    cut.pieceSize = 100;
    QTest::newRow("dropped mid-chunks")
        << "server" << cut << MetaData() << int(Tenvo::ErrorConnectionDropped) << dropped;
    Response hangUp;
    hangUp.ending = Response::CloseWithoutAnswer;
    QTest::newRow("closed without answer")
        << "server" << hangUp << MetaData() << int(Tenvo::ErrorConnectionDropped) << dropped;

    const QByteArray tooLarge(int(Tenvo::defaultMaxResponseSize) + 1, 'z');
    QTest::newRow("too large") << "server" << Response::ok(tooLarge) << MetaData()
                               << int(Tenvo::ErrorResponseTooLarge)
                               << "The response is larger than 128 MiB";
    QTest::newRow("compression bomb")
        << "server" << encoded(tooLarge, "gzip") << MetaData() << int(Tenvo::ErrorResponseTooLarge)
        << "The response is larger than 128 MiB";
}

void tst_Transport::failures()
{
    QFETCH(QString, target);
    QFETCH(HttpServer::Response, response);
    QFETCH(MetaData, metaData);
    QFETCH(int, error);
    QFETCH(QString, text);

    LogCapture log;
    HttpServer server;
    server.enqueue(response);
    StalledPort stalled;
    QUrl url(target);
    if (target == QLatin1String("server")) {
        url = server.url(QStringLiteral("/rpc"), userInfo);
    } else if (target == QLatin1String("refused")) {
        url = refusingUrl();
    } else if (target == QLatin1String("stalled")) {
        QVERIFY(stalled.isReady());
        url = stalled.url();
    }

    const Outcome outcome = run(url, "<call/>", metaData);

    QVERIFY(outcome.reported);
    QCOMPARE(outcome.results, 1);
    QCOMPARE(outcome.error, error);
    QVERIFY2(outcome.text.contains(text), qPrintable(outcome.text));
    QVERIFY2(!outcome.text.contains(QLatin1String("hunter2")), qPrintable(outcome.text));
    // The body of an error status is not handed on as response data.
    if (error == Tenvo::ErrorHttpStatus || error == Tenvo::ErrorAccessDenied)
        QCOMPARE(outcome.chunks, 0);
    QVERIFY(outcome.freed);

    // The transfers after a failure, which may get libcurl handles used before, still work
    // with bodies larger than the receive buffer.
    HttpServer next;
    next.defaultResponse = HttpServer::Response::ok(QByteArray(20000, 'n'));
    for (int i = 0; i < 2; ++i) {
        const Outcome after = run(next.url());
        QCOMPARE(after.error, 0);
        QCOMPARE(after.body, next.defaultResponse.body);
    }
    // Nor is a socket of the failed transfer left watched.
    QVERIFY(noSocketWarnings(log));
}

void tst_Transport::responseAtTheSizeBound()
{
    HttpServer server;
    server.enqueue(encoded(QByteArray(int(Tenvo::defaultMaxResponseSize), 'z'), "deflate"));
    const Outcome outcome = run(server.url());
    QCOMPARE(outcome.error, 0);
    QCOMPARE(outcome.body.size(), Tenvo::defaultMaxResponseSize);
}

// A slow but steady server is not cut off: the timeout counts silence, not the whole time.
void tst_Transport::responseTimeoutCountsSilence()
{
    HttpServer server;
    HttpServer::Response response = HttpServer::Response::ok(QByteArray(10, 's'));
    response.pieceSize = 2;
    response.pieceDelayMs = 250;
    server.enqueue(response);

    const Outcome outcome = run(server.url(), "<call/>",
                                {{QStringLiteral("ResponseTimeout"), QStringLiteral("1.5")}});

    QCOMPARE(outcome.error, 0);
    QCOMPARE(outcome.body, response.body);
}

// The driver leaves its timer running when libcurl lifts or defers a timeout. A later
// transfer whose timeout lies beyond that timer's time must still time out, on time.
void tst_Transport::connectTimeoutBeyondAnEarlierOne()
{
    HttpServer server;
    QCOMPARE(
        run(server.url(), "<call/>", {{QStringLiteral("ConnectTimeout"), QStringLiteral("0.2")}})
            .error,
        0);
    StalledPort stalled;
    QVERIFY(stalled.isReady());
    // Not a wait for an outcome: the second transfer must start well after the first, so
    // that its timeouts lie beyond the time the first left the timer at.
    QTest::qWait(100);
    QElapsedTimer clock;
    clock.start();
    const Outcome outcome = run(stalled.url(), "<call/>",
                                {{QStringLiteral("ConnectTimeout"), QStringLiteral("0.8")}});
    QCOMPARE(outcome.error, int(Tenvo::ErrorConnectTimeout));
    QVERIFY2(clock.elapsed() >= 750, qPrintable(QString::number(clock.elapsed())));
}

void tst_Transport::authentication_data()
{
    QTest::addColumn<QString>("offered"); // the server's schemes, in challenge order
    QTest::addColumn<bool>("digestAsked");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("error");
    // The scheme of the Authorization header of each request ("" for none).
    QTest::addColumn<QByteArrayList>("answers");

    const int denied = Tenvo::ErrorAccessDenied;
    QTest::newRow("digest") << "digest" << true << "hunter2" << 0 << QByteArrayList{"", "Digest"};
    QTest::newRow("digest, wrong password")
        << "digest" << true << "wrong" << denied << QByteArrayList{"", "Digest"};
    QTest::newRow("digest asked, basic offered")
        << "basic" << true << "hunter2" << denied << QByteArrayList{""};
    QTest::newRow("basic") << "basic" << false << "hunter2" << 0 << QByteArrayList{"", "Basic"};
    QTest::newRow("basic, wrong password")
        << "basic" << false << "wrong" << denied << QByteArrayList{"", "Basic"};
    QTest::newRow("basic or digest: digest")
        << "basic,digest" << false << "hunter2" << 0 << QByteArrayList{"", "Digest"};
}

void tst_Transport::authentication()
{
    QFETCH(QString, offered);
    QFETCH(bool, digestAsked);
    QFETCH(QString, password);
    QFETCH(int, error);
    QFETCH(QByteArrayList, answers);

    HttpServer server;
    requireAlice(server, offered);
    server.enqueue(HttpServer::Response::ok("welcome"));
    const MetaData metaData = digestAskedFor(digestAsked);

    const Outcome outcome
        = run(server.url(QStringLiteral("/rpc"), QStringLiteral("alice:") + password), "<call/>",
              metaData);

    QCOMPARE(outcome.error, error);
    QCOMPARE(outcome.body, error ? QByteArray() : QByteArray("welcome"));
    QVERIFY2(!outcome.text.contains(password), qPrintable(outcome.text));
    QCOMPARE(authorizations(server), answers);
}

void tst_Transport::schemeAnsweredOnceAsked_data()
{
    QTest::addColumn<QString>("offered");
    QTest::addColumn<bool>("digestAsked");
    // For each of three calls with the right password, a wrong one, then the right one again:
    // the scheme of the Authorization header of each request ("" for none), joined by ",".
    QTest::addColumn<QStringList>("answers");

    const auto answers = [](const char *first, const char *then) {
        const QString kept = QLatin1String(then);
        return QStringList{QLatin1String(first), kept, kept, kept, QLatin1String(first)};
    };
    QTest::newRow("basic") << "basic" << false << answers(",Basic", "Basic");
    // Digest answers with the nonce of the server's last challenge and a higher count.
    QTest::newRow("basic or digest") << "basic,digest" << false << answers(",Digest", "Digest");
    QTest::newRow("digest only") << "digest" << true << answers(",Digest", "Digest");
}

// After the server of a URL has asked for a scheme, the calls to that URL answer it in their
// first request; a refusal makes the next call wait for the challenge again, and another
// server never gets credentials before it asks.
void tst_Transport::schemeAnsweredOnceAsked()
{
    QFETCH(QString, offered);
    QFETCH(bool, digestAsked);
    QFETCH(QStringList, answers);

    HttpServer server;
    requireAlice(server, offered);
    const MetaData metaData = digestAskedFor(digestAsked);
    const auto call = [&](const QString &password) {
        const int before = server.requests.size();
        run(server.url(QStringLiteral("/rpc"), QStringLiteral("alice:") + password), "<call/>",
            metaData);
        return QString::fromLatin1(authorizations(server, before).join(','));
    };
    QStringList sent;
    for (const char *password : {"hunter2", "hunter2", "hunter2", "wrong", "hunter2"})
        sent << call(QLatin1String(password));
    QCOMPARE(sent, answers);
    // Only a Digest probe, which waits for the challenge, goes without the call.
    for (const HttpServer::Request &request : qAsConst(server.requests)) {
        if (request.hasHeader("Authorization"))
            QCOMPARE(request.body, QByteArray("<call/>"));
    }

    HttpServer other;
    requireAlice(other, offered);
    QCOMPARE(run(other.url(QStringLiteral("/rpc"), userInfo), "<call/>", metaData).error, 0);
    QVERIFY(!other.requests.first().hasHeader("Authorization"));
}

void tst_Transport::untrustedCertificateRefused()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(issueSelfSigned(dir));

    HttpServer server;
    if (!serveTls(server, dir))
        QSKIP("Qt has no TLS support here");
    const Outcome outcome = run(server.url(QStringLiteral("/rpc"), userInfo));

    QCOMPARE(outcome.error, int(Tenvo::ErrorTls));
    QVERIFY2(outcome.text.contains(QLatin1String("certificate")), qPrintable(outcome.text));
    QVERIFY2(!outcome.text.contains(QLatin1String("hunter2")), qPrintable(outcome.text));
    QVERIFY(server.requests.isEmpty());
}

void tst_Transport::privateCertificateAuthority_data()
{
    QTest::addColumn<bool>("trustedByApplication");
    QTest::addColumn<int>("error");
    QTest::newRow("in the default configuration") << true << 0;
    QTest::newRow("not in it") << false << int(Tenvo::ErrorTls);
}

// A server certificate issued by a CA of the test's own, which only the application trusts.
void tst_Transport::privateCertificateAuthority()
{
    QFETCH(bool, trustedByApplication);
    QFETCH(int, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(issueWithPrivateCa(dir));
    HttpServer server;
    if (!serveTls(server, dir))
        QSKIP("Qt has no TLS support here");
    server.enqueue(HttpServer::Response::ok("trusted"));

    const ApplicationTrust trust(trustedByApplication ? dir.filePath(QStringLiteral("ca.pem"))
                                                      : QString());
    const Outcome outcome = run(server.url());

    QCOMPARE(outcome.error, error);
    QCOMPARE(outcome.body, QByteArray(error ? "" : "trusted"));
}

void tst_Transport::removedCaEndsItsTrust_data()
{
    QTest::addColumn<QStringList>("serverOptions");
    QTest::addColumn<bool>("idleConnectionsClosed"); // as when the thread's last client goes
    QTest::addColumn<QByteArray>("handshakeWhileTrusted"); // of the second call
    const QStringList tickets;
    const QStringList noTickets{QStringLiteral("--no-tickets")};
    const QString closing = QStringLiteral("--close");
    // The kept connection was made under the old trust.
    QTest::newRow("kept connection") << tickets << false << QByteArray();
    // The handle's TLS session would resume and skip the certificate check.
    QTest::newRow("new connection, tickets")
        << tickets + QStringList{closing} << false << QByteArray("resumed");
    QTest::newRow("idle connections closed, tickets") << tickets << true << QByteArray("resumed");
    // The store libcurl caches in the multi handle would still hold the CA.
    QTest::newRow("new connection, no tickets")
        << noTickets + QStringList{closing} << false << QByteArray("full");
    QTest::newRow("idle connections closed, no tickets") << noTickets << true << QByteArray("full");
}

// A CA the application takes away is trusted no longer, by anything made while it was.
void tst_Transport::removedCaEndsItsTrust()
{
    QFETCH(QStringList, serverOptions);
    QFETCH(bool, idleConnectionsClosed);
    QFETCH(QByteArray, handshakeWhileTrusted);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(issueWithPrivateCa(dir));
    TlsPeer server(dir, serverOptions);
    QVERIFY(server.port != 0);
    const auto endConnections = [&] {
        if (!idleConnectionsClosed)
            return;
        Tenvo::closeIdleConnections();
        QTRY_COMPARE(openConnectionsTo(server.port), 0);
    };

    auto trust = std::make_unique<ApplicationTrust>(dir.filePath(QStringLiteral("ca.pem")));
    QCOMPARE(run(server.url()).error, 0);
    endConnections();
    // What a second call does under unchanged trust: the case this row is about.
    QCOMPARE(run(server.url()).error, 0);
    const QByteArrayList handshakes = server.handshakes();
    QCOMPARE(handshakes.value(0), QByteArray("full"));
    QCOMPARE(handshakes.value(1), handshakeWhileTrusted);
    endConnections();

    trust.reset();
    const Outcome untrusted = run(server.url());
    QCOMPARE(untrusted.error, int(Tenvo::ErrorTls));
    QCOMPARE(untrusted.body, QByteArray());

    // Trusted again, the calls succeed again.
    trust = std::make_unique<ApplicationTrust>(dir.filePath(QStringLiteral("ca.pem")));
    QCOMPARE(run(server.url()).body, QByteArray("trusted"));
}

void tst_Transport::callDeadline_data()
{
    QTest::addColumn<QString>("server"); // "drip" or "continue"
    QTest::newRow("a body byte at a time") << "drip";
    QTest::newRow("100 Continue again and again") << "continue";
}

// Servers that are never silent for long, so that only the deadline ends the call.
void tst_Transport::callDeadline()
{
    QFETCH(QString, server);
    HttpServer drip;
    HttpServer::Response slow = HttpServer::Response::ok(QByteArray(1000, 'd'));
    slow.pieceSize = 1;
    slow.pieceDelayMs = 100;
    drip.enqueue(slow);
    EndlessContinue continuing;
    Tenvo::TransferOptions options;
    options.deadlineMs = 800;

    const Outcome outcome = run(server == QLatin1String("drip") ? drip.url() : continuing.url(),
                                "<call/>", {}, options);

    QCOMPARE(outcome.error, int(Tenvo::ErrorResponseTimeout));
    QVERIFY2(outcome.text.contains(QLatin1String("whole-call limit of 0.8 s")),
             qPrintable(outcome.text));
    QVERIFY(outcome.freed);
}

void tst_Transport::limitsOfJobsTogether_data()
{
    QTest::addColumn<QString>("limit"); // of the job with the short one
    QTest::addColumn<bool>("shortFirst");
    QTest::addColumn<QString>("text");
    const QString deadline = QStringLiteral("whole-call limit of 0.4 s");
    const QString silence = QStringLiteral("No response from the server");
    QTest::newRow("deadline, started first") << "deadline" << true << deadline;
    QTest::newRow("deadline, started after") << "deadline" << false << deadline;
    QTest::newRow("response timeout, started first") << "response timeout" << true << silence;
    QTest::newRow("response timeout, started after") << "response timeout" << false << silence;
}

// The jobs of a thread share one timer for their limits: each ends at its own, whatever the
// limits of the jobs that started before or after it.
void tst_Transport::limitsOfJobsTogether()
{
    QFETCH(QString, limit);
    QFETCH(bool, shortFirst);
    QFETCH(QString, text);
    HttpServer server;
    HttpServer::Response silent;
    silent.ending = HttpServer::Response::NeverAnswer;
    server.defaultResponse = silent;
    Tenvo::TransferOptions shortOptions;
    MetaData shortMetaData;
    if (limit == QLatin1String("deadline"))
        shortOptions.deadlineMs = 400;
    else
        shortMetaData = {{QStringLiteral("ResponseTimeout"), QStringLiteral("0.4")}};

    Outcome longOutcome;
    Outcome shortOutcome;
    std::unique_ptr<Watcher> longWatcher;
    std::unique_ptr<Watcher> shortWatcher;
    const auto startLong = [&] {
        longWatcher = std::make_unique<Watcher>(post(server.url(), "<call/>", {}), &longOutcome);
    };
    const auto startShort = [&] {
        shortWatcher = std::make_unique<Watcher>(
            post(server.url(), "<call/>", shortMetaData, shortOptions), &shortOutcome);
    };
    if (shortFirst) {
        startShort();
        startLong();
    } else {
        startLong();
        QTRY_COMPARE(server.requests.size(), 1);
        startShort();
    }

    QTRY_VERIFY_WITH_TIMEOUT(shortOutcome.reported, 20000);
    QCOMPARE(shortOutcome.error, int(Tenvo::ErrorResponseTimeout));
    QVERIFY2(shortOutcome.text.contains(text), qPrintable(shortOutcome.text));
    QVERIFY(!longOutcome.reported);
    longWatcher->job->kill(Errand::Quietly);
    QTRY_VERIFY(longWatcher->job.isNull());
}

void tst_Transport::responseSizeBoundSet()
{
    HttpServer server;
    server.enqueue(HttpServer::Response::ok(QByteArray(1000, 'a')));
    server.enqueue(HttpServer::Response::ok(QByteArray(1001, 'b')));
    Tenvo::TransferOptions options;
    options.maxResponseSize = 1000;

    QCOMPARE(run(server.url(), "<call/>", {}, options).body, QByteArray(1000, 'a'));
    const Outcome tooLarge = run(server.url(), "<call/>", {}, options);

    QCOMPARE(tooLarge.error, int(Tenvo::ErrorResponseTooLarge));
    QVERIFY2(tooLarge.text.contains(QLatin1String("larger than 1000 bytes")),
             qPrintable(tooLarge.text));
}

void tst_Transport::announcedLengthBeyondTheBound_data()
{
    QTest::addColumn<qint64>("bound");
    QTest::addColumn<qint64>("announced");
    QTest::addColumn<QString>("text");
    const qint64 largest = Tenvo::largestResponseSize;
    QTest::newRow("default bound")
        << Tenvo::defaultMaxResponseSize << Tenvo::defaultMaxResponseSize + 1
        << QStringLiteral("The response is larger than 128 MiB");
    // With Qt 5, a bound past 2 GiB ended in std::bad_alloc once that much had come.
    QTest::newRow("bound past what a QByteArray holds")
        << std::numeric_limits<qint64>::max() << largest + 1
        << QStringLiteral("The response is larger than %1 bytes").arg(largest);
}

// Fails at once, with the body still to come.
void tst_Transport::announcedLengthBeyondTheBound()
{
    QFETCH(qint64, bound);
    QFETCH(qint64, announced);
    QFETCH(QString, text);
    Announcing server(announced);
    Tenvo::TransferOptions options;
    options.maxResponseSize = bound;

    const Outcome outcome
        = run(server.url(), "<call/>", {{QStringLiteral("ResponseTimeout"), QStringLiteral("1")}},
              options);

    QCOMPARE(outcome.error, int(Tenvo::ErrorResponseTooLarge));
    QVERIFY2(outcome.text.startsWith(text), qPrintable(outcome.text));
    QCOMPARE(outcome.chunks, 0);
}

// The length of a compressed body says nothing of its decoded size: the bound applies to
// what it decodes to.
void tst_Transport::announcedLengthOfCompressedBody()
{
    const QByteArray body(2000, 'z');
    HttpServer server;
    server.enqueue(encoded(body, "gzip"));
    Tenvo::TransferOptions options;
    options.maxResponseSize = 2000;
    QVERIFY(encoded(body, "gzip").body.size() < 2000);
    QCOMPARE(run(server.url(), "<call/>", {}, options).body, body);

    Announcing announcing(2001, "Content-Encoding: gzip\r\n");
    const Outcome outcome
        = run(announcing.url(), "<call/>",
              {{QStringLiteral("ResponseTimeout"), QStringLiteral("0.5")}}, options);
    QCOMPARE(outcome.error, int(Tenvo::ErrorResponseTimeout));
}

void tst_Transport::lineBreakInCredentials_data()
{
    QTest::addColumn<QString>("userInfo");
    QTest::newRow("encoded CR LF in the user") << "alice%0D%0AX-Injected:%20yes:hunter2";
    QTest::newRow("encoded LF in the password") << "alice:hunter2%0AX-Injected:%20yes";
    QTest::newRow("encoded NUL in the user") << "alice%00:hunter2";
    QTest::newRow("raw CR LF in the user") << "alice\r\nX-Injected: yes:hunter2";
}

// With Digest the user name goes into the Authorization header as it is.
void tst_Transport::lineBreakInCredentials()
{
    QFETCH(QString, userInfo);
    HttpServer server;
    server.requireAuth({HttpServer::AuthScheme::Digest}, QStringLiteral("alice"),
                       QStringLiteral("hunter2"));
    QUrl url = server.url();
    url.setUserInfo(userInfo, QUrl::TolerantMode);

    const Outcome outcome
        = run(url, "<call/>", {{QStringLiteral("WWW-Authenticate:"), QStringLiteral("Digest")}});

    QCOMPARE(outcome.error, int(Tenvo::ErrorMalformedUrl));
    QVERIFY2(outcome.text.contains(QLatin1String("credentials")), qPrintable(outcome.text));
    QCOMPARE(server.connectionCount(), 0);
}

void tst_Transport::redirectRefused_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("location"); // %1: the other server's port, %2: this one's
    QTest::addColumn<QString>("shown"); // how the text shows the location; empty: as it is
    QTest::newRow("another port") << 307 << "http://127.0.0.1:%1/moved" << QString();
    QTest::newRow("another host") << 307 << "http://localhost:%2/moved" << QString();
    QTest::newRow("https on another host") << 307 << "https://localhost:%1/moved" << QString();
    // The process on the other port would get the call and the credentials.
    QTest::newRow("https on another port") << 308 << "https://127.0.0.1:%1/moved" << QString();
    // A call has no GET form.
    QTest::newRow("303 on the same server") << 303 << "http://127.0.0.1:%2/moved" << QString();
    // Raw C0 controls reach the text percent-encoded, percent-encoded C1 controls decoded.
    QTest::newRow("control characters in the Location")
        << 307 << "http://localhost:%2/\x1b]0;TITLE\x07%C2%9B"
        << QStringLiteral("/%1B]0;TITLE%07\uFFFD");
}

void tst_Transport::redirectRefused()
{
    QFETCH(int, status);
    QFETCH(QString, location);
    QFETCH(QString, shown);
    HttpServer server;
    HttpServer other;
    const QByteArray target = QString(location)
                                  .replace(QLatin1String("%1"), QString::number(other.port()))
                                  .replace(QLatin1String("%2"), QString::number(server.port()))
                                  .toLatin1();
    HttpServer::Response redirect = HttpServer::Response::error(status, "Go Away");
    redirect.headers.append({QByteArray("Location"), target});
    server.enqueue(redirect);
    server.enqueue(HttpServer::Response::ok("followed"));

    const Outcome outcome = run(server.url(QStringLiteral("/rpc"), userInfo), "<secret/>");

    QCOMPARE(outcome.error, int(Tenvo::ErrorHttpStatus));
    QVERIFY2(outcome.text.contains(QStringLiteral("HTTP %1 Go Away").arg(status)),
             qPrintable(outcome.text));
    QVERIFY2(outcome.text.contains(shown.isEmpty() ? QString::fromLatin1(target) : shown),
             qPrintable(outcome.text));
    QVERIFY2(std::none_of(outcome.text.cbegin(), outcome.text.cend(),
                          [](QChar c) { return c.category() == QChar::Other_Control; }),
             qPrintable(outcome.text));
    QCOMPARE(server.requests.size(), 1);
    QCOMPARE(other.connectionCount(), 0);
}

// The one move allowed: from http to https on the same host and port.
void tst_Transport::redirectUpgradeToHttps()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(issueWithPrivateCa(dir));
    HttpServer server;
    if (!serveTls(server, dir))
        QSKIP("Qt has no TLS support here");
    server.servePlainToo();
    QUrl plain = server.url();
    plain.setScheme(QStringLiteral("http"));
    HttpServer::Response redirect = HttpServer::Response::error(308, "Permanent Redirect");
    redirect.headers.append(
        {QByteArray("Location"), server.url(QStringLiteral("/moved")).toEncoded()});
    server.enqueue(redirect);
    server.enqueue(HttpServer::Response::ok("upgraded"));
    const ApplicationTrust trust(dir.filePath(QStringLiteral("ca.pem")));

    const Outcome outcome = run(plain, "<call/>");

    QCOMPARE(outcome.error, 0);
    QCOMPARE(outcome.body, QByteArray("upgraded"));
    QCOMPARE(server.requests.size(), 2);
    QCOMPARE(server.connectionCount(), 2);
    QCOMPARE(server.requests.at(1).target, QByteArray("/moved"));
    QCOMPARE(server.requests.at(1).body, QByteArray("<call/>"));
}

void tst_Transport::redirectUpgradeByDefaultPorts_data()
{
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<bool>("followed");
    QTest::newRow("to https, port 443") << QByteArray("https://upstream.invalid/moved") << true;
    QTest::newRow("to https, port 443 named")
        << QByteArray("https://upstream.invalid:443/moved") << true;
    QTest::newRow("to https, port 8443")
        << QByteArray("https://upstream.invalid:8443/moved") << false;
}

// From http on port 80 to https on 443: the ports no test may listen on are reached through
// a proxy, which sees where the redirect leads as the host of its CONNECT.
void tst_Transport::redirectUpgradeByDefaultPorts()
{
    QFETCH(QByteArray, location);
    QFETCH(bool, followed);
    HttpServer proxy;
    HttpServer::Response redirect = HttpServer::Response::error(308, "Permanent Redirect");
    redirect.headers.append({QByteArray("Location"), location});
    proxy.enqueue(redirect);
    proxy.enqueue(HttpServer::Response::error(403, "No Tunnels"));
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port()));
    const Outcome outcome = run(QUrl(QStringLiteral("http://upstream.invalid/rpc")));
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);

    QVERIFY(outcome.error != 0);
    QCOMPARE(proxy.requests.size(), followed ? 2 : 1);
    if (followed) {
        QCOMPARE(proxy.requests.at(1).method, QByteArray("CONNECT"));
        QCOMPARE(proxy.requests.at(1).target, QByteArray("upstream.invalid:443"));
    } else {
        QCOMPARE(outcome.error, int(Tenvo::ErrorHttpStatus));
    }
}

void tst_Transport::redirectTargetUserInfoDropped_data()
{
    QTest::addColumn<QString>("userInfo"); // of the call's URL
    QTest::addColumn<QByteArrayList>("answers"); // the Authorization scheme of each request
    QTest::newRow("no credentials") << QString() << QByteArrayList{"", ""};
    QTest::newRow("own credentials") << userInfo << QByteArrayList{"", "Basic", "Basic"};
}

// A Location that names a user and password: the call goes on with the caller's
// credentials, or with none.
void tst_Transport::redirectTargetUserInfoDropped()
{
    QFETCH(QString, userInfo);
    QFETCH(QByteArrayList, answers);
    HttpServer server;
    HttpServer::Response redirect = HttpServer::Response::error(307, "Temporary Redirect");
    redirect.headers.append(
        {QByteArray("Location"),
         server.url(QStringLiteral("/moved"), QStringLiteral("mallory:evil;auth=*")).toEncoded()});
    server.enqueue(redirect);
    if (!userInfo.isEmpty())
        server.requireAuth({HttpServer::AuthScheme::Basic}, QStringLiteral("alice"),
                           QStringLiteral("hunter2"));
    server.enqueue(HttpServer::Response::ok("moved here"));

    const Outcome outcome = run(server.url(QStringLiteral("/rpc"), userInfo), "<call/>");

    QCOMPARE(authorizations(server), answers);
    for (const HttpServer::Request &request : qAsConst(server.requests)) {
        const QByteArray sent = QByteArray::fromBase64(request.header("Authorization").mid(6));
        QVERIFY2(!sent.contains("mallory"), sent.constData());
    }
    QCOMPARE(server.requests.last().target, QByteArray("/moved"));
    QCOMPARE(outcome.body, QByteArray("moved here"));
}

void tst_Transport::idleConnectionsClosed()
{
    HttpServer server;
    Tenvo::CurlTransfer::setIdleConnectionTime(300);
    const auto restore = qScopeGuard([] {
        Tenvo::CurlTransfer::setIdleConnectionTime(Tenvo::CurlTransfer::defaultIdleConnectionMs);
    });
    // The idle time of earlier tests ends with their connections.
    Tenvo::closeIdleConnections();
    QTRY_COMPARE(openConnectionsTo(), 0);

    QCOMPARE(run(server.url()).error, 0);
    QCOMPARE(openConnectionsTo(server.port()), 1);

    QTRY_COMPARE(openConnectionsTo(server.port()), 0);
    QCOMPARE(run(server.url()).error, 0);
    QCOMPARE(server.connectionCount(), 2);
}

// A transfer made as the idle connections are about to close takes one of them: it starts
// right after, and would only have to open another.
void tst_Transport::idleConnectionsKeptForCallsAboutToStart()
{
    HttpServer server;
    QCOMPARE(run(server.url()).error, 0);

    Outcome outcome;
    Watcher watcher(post(server.url(), "<call/>", {}), &outcome);
    Tenvo::closeIdleConnections();
    QTRY_VERIFY(outcome.reported);

    QCOMPARE(outcome.error, 0);
    QCOMPARE(server.connectionCount(), 1);
}

// Many calls at once need as many connections; most of them close when the calls end.
void tst_Transport::idleConnectionsBounded()
{
    HttpServer server;
    server.defaultResponse.delayMs = 300;
    constexpr int calls = 3 * Tenvo::CurlTransfer::maxIdleConnections / 2;
    QVector<Outcome> outcomes(calls);
    for (Outcome &outcome : outcomes)
        Watcher(post(server.url(), "<call/>", {}), &outcome);
    QTRY_VERIFY(std::all_of(outcomes.cbegin(), outcomes.cend(),
                            [](const Outcome &outcome) { return outcome.reported; }));
    QCOMPARE(server.connectionCount(), calls);

    QTRY_VERIFY(openConnectionsTo(server.port()) <= int(Tenvo::CurlTransfer::maxIdleConnections));
}

void tst_Transport::outOfDescriptors()
{
    // Nothing of the earlier tests may free a descriptor while this one runs.
    Tenvo::closeIdleConnections();
    QTRY_COMPARE(openConnectionsTo(), 0);
    HttpServer server;
    rlimit original{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit low = original;
    low.rlim_cur = rlim_t(highestDescriptor() + 8);
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    for (int descriptor = dup(0); descriptor >= 0; descriptor = dup(0))
        fillers.push_back(descriptor);
    const auto restore = qScopeGuard([&] {
        for (int descriptor : fillers)
            close(descriptor);
        setrlimit(RLIMIT_NOFILE, &original);
    });

    const Outcome outcome = run(server.url());

    QCOMPARE(outcome.error, int(Tenvo::ErrorTransfer));
    QVERIFY2(outcome.text.startsWith(QLatin1String("Out of file descriptors: ")),
             qPrintable(outcome.text));
    QCOMPARE(server.connectionCount(), 0);
}

void tst_Transport::kill_data()
{
    QTest::addColumn<Errand::KillVerbosity>("verbosity");
    QTest::newRow("quietly") << Errand::Quietly;
    QTest::newRow("emit result") << Errand::EmitResult;
}

void tst_Transport::kill()
{
    QFETCH(Errand::KillVerbosity, verbosity);
    HttpServer server;
    HttpServer::Response slow = HttpServer::Response::ok(QByteArray(100, 'k'));
    slow.pieceSize = 10;
    slow.pieceDelayMs = 100;
    server.enqueue(slow);
    Outcome outcome;
    Watcher watcher(post(server.url(), "<call/>", {}), &outcome);
    QTRY_VERIFY(outcome.chunks > 0);

    QVERIFY(watcher.job->kill(verbosity));

    QCOMPARE(outcome.results, verbosity == Errand::EmitResult ? 1 : 0);
    if (verbosity == Errand::EmitResult)
        QCOMPARE(outcome.error, int(Errand::KilledError));
    const int chunks = outcome.chunks;
    QTRY_VERIFY(watcher.job.isNull());
    // The killed transfer's half-read connection is not reused.
    QCOMPARE(run(server.url()).error, 0);
    QCOMPARE(server.connectionCount(), 2);
    QCOMPARE(outcome.chunks, chunks);
    QCOMPARE(outcome.results, verbosity == Errand::EmitResult ? 1 : 0);
}

void tst_Transport::killFromDataReceiver()
{
    HttpServer server;
    HttpServer::Response response = HttpServer::Response::ok(QByteArray(40, 'c'));
    response.chunked = true;
    response.pieceSize = 4;
    response.pieceDelayMs = 10;
    server.enqueue(response);
    Outcome outcome;
    Watcher watcher(post(server.url(), "<call/>", {}), &outcome);
    QObject::connect(watcher.job, &Tenvo::TransferJob::data, watcher.job,
                     [](Tenvo::Job *job) { job->kill(Errand::Quietly); });

    QTRY_VERIFY(watcher.job.isNull());
    QCOMPARE(outcome.chunks, 1);
    QCOMPARE(outcome.results, 0);
}

// Tells whether a job is still there when an event that was posted in its result receiver
// arrives.
class PostedProbe : public QObject
{
public:
    QPointer<Tenvo::TransferJob> job;
    bool handled = false;
    bool jobAlive = false;

protected:
    void customEvent(QEvent *) override
    {
        handled = true;
        jobAlive = !job.isNull();
    }
};

// A job that the driver ends goes as soon as result() has returned, not through a posted
// deletion, which would come after the probe's event.
void tst_Transport::deletedOnceResultReturns()
{
    HttpServer server;
    Outcome outcome;
    Watcher watcher(post(server.url(), "<call/>", {}), &outcome);
    PostedProbe probe;
    probe.job = watcher.job;
    QObject::connect(watcher.job, &Errand::result, &probe,
                     [&] { QCoreApplication::postEvent(&probe, new QEvent(QEvent::User)); });
    QTRY_VERIFY(probe.handled);
    QCOMPARE(outcome.error, 0);
    QVERIFY(!probe.jobAlive);
}

// A data receiver that runs an event loop while the transfer completes: the job reports once,
// after all of its data, and its deletion in that loop leaves nothing to touch it (run it
// under AddressSanitizer).
void tst_Transport::nestedLoopInDataReceiver()
{
    HttpServer server;
    HttpServer::Response response = HttpServer::Response::ok(QByteArray(40, 'n'));
    response.chunked = true;
    response.pieceSize = 4;
    server.enqueue(response);
    Outcome outcome;
    Watcher watcher(post(server.url(), "<call/>", {}), &outcome);
    bool looped = false;
    QObject::connect(watcher.job, &Tenvo::TransferJob::data, watcher.job, [&] {
        if (std::exchange(looped, true))
            return;
        QEventLoop loop;
        QTimer::singleShot(300, &loop, &QEventLoop::quit);
        loop.exec();
    });
    QTRY_VERIFY(watcher.job.isNull());
    QCOMPARE(outcome.error, 0);
    QCOMPARE(outcome.results, 1);
    QCOMPARE(outcome.body, response.body);
    QVERIFY(!outcome.dataAfterResult);
}

void tst_Transport::killBeforeStart()
{
    HttpServer server;
    Outcome killed;
    Watcher watcher(post(server.url(), "<first/>", {}), &killed);
    QVERIFY(watcher.job->kill(Errand::Quietly));

    QCOMPARE(run(server.url(), "<second/>").error, 0);
    QCOMPARE(server.requests.size(), 1);
    QCOMPARE(server.requests.at(0).body, QByteArray("<second/>"));
    QVERIFY(watcher.job.isNull());
    QCOMPARE(killed.results, 0);
}

// Transfers that end together are reported from one pass of the driver; a receiver
// that kills the others must silence them, including those already done.
void tst_Transport::killOthersFromResult()
{
    HttpServer server;
    QVector<Outcome> outcomes(16);
    QList<QPointer<Tenvo::TransferJob>> jobs;
    for (Outcome &outcome : outcomes) {
        Watcher watcher(post(server.url(), "<call/>", {}), &outcome);
        jobs << watcher.job;
        QObject::connect(watcher.job, &Errand::result, [&jobs] {
            for (const QPointer<Tenvo::TransferJob> &job : qAsConst(jobs)) {
                if (job)
                    job->kill(Errand::Quietly);
            }
        });
    }
    QTRY_VERIFY(
        std::all_of(jobs.cbegin(), jobs.cend(), [](const auto &job) { return job.isNull(); }));
    const int results = std::accumulate(outcomes.cbegin(), outcomes.cend(), 0,
                                        [](int sum, const Outcome &o) { return sum + o.results; });
    QCOMPARE(results, 1);
}

void tst_Transport::redirectKeepsPost_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("302") << 302;
    QTest::newRow("307") << 307;
}

void tst_Transport::redirectKeepsPost()
{
    QFETCH(int, status);
    HttpServer server;
    HttpServer::Response redirect = HttpServer::Response::error(status, "Moved");
    redirect.headers.append({QByteArray("Location"), QByteArray("/moved")});
    server.enqueue(redirect);
    server.enqueue(HttpServer::Response::ok("moved here"));

    const Outcome outcome = run(server.url(), "<call/>");

    QCOMPARE(outcome.error, 0);
    QCOMPARE(outcome.body, QByteArray("moved here"));
    QCOMPARE(server.requests.size(), 2);
    QCOMPARE(server.requests.at(1).method, QByteArray("POST"));
    QCOMPARE(server.requests.at(1).target, QByteArray("/moved"));
    QCOMPARE(server.requests.at(1).body, QByteArray("<call/>"));
}

void tst_Transport::applicationProxy()
{
    HttpServer proxy;
    proxy.enqueue(HttpServer::Response::ok("via proxy"));
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port()));
    const Outcome outcome = run(QUrl(QStringLiteral("http://upstream.invalid/rpc")));
    // As Qt has it, a loopback host is never proxied.
    HttpServer local;
    QUrl byName = local.url();
    byName.setHost(QStringLiteral("localhost"));
    const Outcome direct = run(local.url());
    const Outcome directByName = run(byName);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);

    QCOMPARE(outcome.error, 0);
    QCOMPARE(outcome.body, QByteArray("via proxy"));
    QCOMPARE(proxy.requests.size(), 1);
    QCOMPARE(proxy.requests.at(0).target, QByteArray("http://upstream.invalid/rpc"));
    QCOMPARE(direct.error, 0);
    QCOMPARE(directByName.error, 0);
    QCOMPARE(local.requests.size(), 2);
}

void tst_Transport::environmentProxyIgnored()
{
    HttpServer server;
    const QByteArray deadProxy = refusingUrl(QString()).toEncoded();
    const QByteArrayList variables{"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                                   "all_proxy"};
    for (const QByteArray &name : variables)
        qputenv(name.constData(), deadProxy);
    const Outcome outcome = run(server.url());
    for (const QByteArray &name : variables)
        qunsetenv(name.constData());

    QCOMPARE(outcome.error, 0);
    QCOMPARE(server.requests.size(), 1);
}

QTEST_GUILESS_MAIN(tst_Transport)
#include "tst_transport.moc"
