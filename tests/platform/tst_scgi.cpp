// The SCGI transport against SCGI servers of the test's own, on 127.0.0.1 and on Unix
// sockets: the request as sent, the lenient reading of responses, and the faults, bounds
// and timeouts it shares with HTTP.

#include "httpserver.h"
#include "scgiserver.h"
#include "tenvo_options_p.h"

#include <QNetworkProxy>
#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(ScgiServer::Response)

namespace {

// One job, recorded from its first data to its result and its deletion.
struct Record
{
    QStringList events; // "data" per chunk, then "result"
    int error = -1;
    QString text;
    QByteArray body;
    QPointer<Tenvo::TransferJob> job;

    bool reported() const { return events.contains(QStringLiteral("result")); }
};

void watch(Tenvo::TransferJob *job, Record *record)
{
    record->job = job;
    QObject::connect(job, &Tenvo::TransferJob::data, job,
                     [record](Tenvo::Job *, const QByteArray &bytes) {
                         record->events << QStringLiteral("data");
                         record->body += bytes;
                     });
    QObject::connect(job, &Errand::result, job, [record](Errand *from) {
        record->events << QStringLiteral("result");
        record->error = from->error();
        record->text = from->errorString();
    });
}

Tenvo::TransferOptions through(const QString &socketPath)
{
    Tenvo::TransferOptions options;
    options.unixSocketPath = socketPath;
    return options;
}

// Posts, and waits for the result and the job's deletion.
Record run(const QUrl &url, const Tenvo::TransferOptions &options = {},
           const QMap<QString, QString> &metaData = {}, const QByteArray &body = "<call/>")
{
    Record record;
    Tenvo::TransferJob *job = Tenvo::http_post(url, body, options);
    for (auto it = metaData.cbegin(); it != metaData.cend(); ++it)
        job->addMetaData(it.key(), it.value());
    watch(job, &record);
    if (!QTest::qWaitFor([&] { return record.reported() && !record.job; }, 20000))
        qWarning("the job did not end");
    return record;
}

ScgiServer::Response raw(const QByteArray &bytes)
{
    ScgiServer::Response response;
    response.bytes = bytes;
    return response;
}

const QMap<QString, QString> quickSilence{
    {QStringLiteral("ResponseTimeout"), QStringLiteral("0.3")}};

} // namespace

class tst_Scgi : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void requestAsSent_data();
    void requestAsSent();
    void responseRead_data();
    void responseRead();
    void refusedBeforeConnecting_data();
    void refusedBeforeConnecting();
    void cannotConnect_data();
    void cannotConnect();
    void timeouts_data();
    void timeouts();
    void responseSizeBound();
    void neverThroughAProxy();
    void manyInFlight();
    void transferInAnotherThread();
    void kill_data();
    void kill();
};

void tst_Scgi::requestAsSent_data()
{
    QTest::addColumn<int>("transport");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("requestUri");
    QTest::newRow("tcp") << int(ScgiServer::Tcp) << QStringLiteral("/RPC2") << QByteArray("/RPC2");
    QTest::newRow("unix socket") << int(ScgiServer::UnixSocket) << QStringLiteral("/RPC2")
                                 << QByteArray("/RPC2");
    QTest::newRow("no path") << int(ScgiServer::Tcp) << QString() << QByteArray("/");
    QTest::newRow("query and escapes") << int(ScgiServer::Tcp) << QStringLiteral("/a b/c?x=1&y=%00")
                                       << QByteArray("/a%20b/c?x=1&y=%00");
}

void tst_Scgi::requestAsSent()
{
    QFETCH(int, transport);
    QFETCH(QString, path);
    QFETCH(QByteArray, requestUri);
    ScgiServer server{ScgiServer::Transport(transport)};
    QVERIFY(server.isListening());
    server.enqueue(ScgiServer::Response::ok("answer"));
    QUrl url = server.url();
    url.setPath(QString());
    url = QUrl(url.toString() + path);

    const QByteArray body = "<?xml version=\"1.0\"?><methodCall/>";
    // A line break or NUL in the content type would end its pair early.
    const QString contentType
        = QStringLiteral("Content-Type: text/xml; charset=utf-8\r\nX-Injected: 1") + QChar(0);
    const Record record = run(url, through(server.socketPath()),
                              {{QStringLiteral("content-type"), contentType},
                               {QStringLiteral("UserAgent"), QStringLiteral("not sent")}},
                              body);

    QCOMPARE(record.error, 0);
    QCOMPARE(record.body, QByteArray("answer"));
    QVERIFY(!record.job);
    QCOMPARE(server.requests.size(), 1);
    const ScgiServer::Request &request = server.requests.first();
    QByteArray pairs;
    const auto add = [&pairs](const QByteArray &name, const QByteArray &value) {
        pairs.append(name).append('\0').append(value).append('\0');
    };
    add("CONTENT_LENGTH", QByteArray::number(body.size()));
    add("SCGI", "1");
    add("REQUEST_METHOD", "POST");
    add("REQUEST_URI", requestUri);
    add("CONTENT_TYPE", "text/xml; charset=utf-8  X-Injected: 1 ");
    QCOMPARE(request.headerBlock, QByteArray::number(pairs.size()) + ':' + pairs + ',');
    QCOMPARE(request.body, body);
}

void tst_Scgi::responseRead_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text"); // a part of the error's text
    QTest::addColumn<QByteArray>("body");

    const QByteArray xml = "<methodResponse/>";
    const QByteArray length = QByteArray::number(xml.size());
    const QString noText;
    QTest::newRow("Status header, CRLF")
        << "Status: 200 OK\r\nContent-Length: " + length + "\r\n\r\n" + xml << 0 << noText << xml;
    QTest::newRow("LF line ends, headers in another order")
        << "Content-Type: text/xml\nContent-Length: " + length + "\nStatus: 200 OK\n\n" + xml << 0
        << noText << xml;
    QTest::newRow("HTTP status line")
        << "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n" + xml << 0 << noText << xml;
    QTest::newRow("HTTP/1.0 status line without a reason")
        << "HTTP/1.0 200\r\n\r\n" + xml << 0 << noText << xml;
    QTest::newRow("no status, body to the close")
        << "Content-Type: text/xml\r\n\r\n" + xml << 0 << noText << xml;
    QTest::newRow("no headers at all") << "\r\n" + xml << 0 << noText << xml;
    QTest::newRow("folded header line")
        << "Status: 200 OK\r\nX-Long: a\r\n b\r\n\r\n" + xml << 0 << noText << xml;
    QTest::newRow("bytes past Content-Length left out")
        << "Content-Length: " + length + "\r\n\r\n" + xml + "trailing" << 0 << noText << xml;
    QTest::newRow("empty body") << QByteArray("Status: 200 OK\r\nContent-Length: 0\r\n\r\n") << 0
                                << noText << QByteArray();
    QTest::newRow("Status 404") << "Status: 404 Not Found\r\nContent-Length: " + length + "\r\n\r\n"
            + xml << int(Tenvo::ErrorHttpStatus)
                                << QStringLiteral("HTTP 404 Not Found") << QByteArray();
    QTest::newRow("HTTP/1.1 500, body to the close")
        << "HTTP/1.1 500 Internal Server Error\r\n\r\n" + xml << int(Tenvo::ErrorHttpStatus)
        << QStringLiteral("HTTP 500 Internal Server Error") << QByteArray();
    QTest::newRow("control characters in the reason")
        << "Status: 500 Bad\x1b[2J\x85 Day\r\n\r\n" + xml << int(Tenvo::ErrorHttpStatus)
        << QStringLiteral("HTTP 500 Bad\ufffd[2J\ufffd Day") << QByteArray();
    QTest::newRow("Status header after a status line wins")
        << "HTTP/1.1 200 OK\r\nStatus: 403 Forbidden\r\n\r\n" + xml << int(Tenvo::ErrorHttpStatus)
        << QStringLiteral("HTTP 403 Forbidden") << QByteArray();
    QTest::newRow("status that is no number")
        << "Status: OK\r\n\r\n" + xml << int(Tenvo::ErrorTransfer)
        << QStringLiteral("no valid headers") << QByteArray();
    QTest::newRow("Content-Length that is no number")
        << "Content-Length: -5\r\n\r\n" + xml << int(Tenvo::ErrorTransfer)
        << QStringLiteral("no valid headers") << QByteArray();
    QTest::newRow("two different Content-Lengths")
        << "Content-Length: 3\r\nContent-Length: 4\r\n\r\n" + xml << int(Tenvo::ErrorTransfer)
        << QStringLiteral("no valid headers") << QByteArray();
    // What arrived goes out as data, as over HTTP; the fault follows it.
    QTest::newRow("closed before the body's length")
        << "Content-Length: 1000\r\n\r\n" + xml << int(Tenvo::ErrorConnectionDropped)
        << QStringLiteral("closed before the whole response") << xml;
    QTest::newRow("closed inside the headers")
        << QByteArray("Status: 200 OK\r\nContent-") << int(Tenvo::ErrorConnectionDropped)
        << QStringLiteral("closed before the whole response") << QByteArray();
    QTest::newRow("closed without a byte")
        << QByteArray() << int(Tenvo::ErrorConnectionDropped)
        << QStringLiteral("closed before the whole response") << QByteArray();
    QTest::newRow("a header line of 100 KiB")
        << "X-Long: " + QByteArray(100 * 1024 - 8, 'a') + "\r\n\r\n" + xml << 0 << noText << xml;
    QTest::newRow("a header line past 100 KiB")
        << "X-Long: " + QByteArray(100 * 1024, 'a') + "\r\n\r\n" + xml
        << int(Tenvo::ErrorResponseTooLarge)
        << QStringLiteral("response headers are larger than the transport accepts") << QByteArray();
    QTest::newRow("headers past 300 KiB in all")
        << QByteArray("X-Many: ").append(QByteArray(1000, 'a')).append("\r\n").repeated(310)
            + "\r\n" + xml
        << int(Tenvo::ErrorResponseTooLarge)
        << QStringLiteral("response headers are larger than the transport accepts") << QByteArray();
}

void tst_Scgi::responseRead()
{
    QFETCH(QByteArray, response);
    QFETCH(int, error);
    QFETCH(QString, text);
    QFETCH(QByteArray, body);
    ScgiServer server;
    server.enqueue(raw(response));

    const Record record = run(server.url());

    QCOMPARE(record.events.count(QStringLiteral("result")), 1);
    QCOMPARE(record.events.last(), QStringLiteral("result"));
    QCOMPARE(record.error, error);
    QVERIFY2(record.text.contains(text), qPrintable(record.text));
    if (error)
        QVERIFY2(record.text.contains(server.url().toString()), qPrintable(record.text));
    QCOMPARE(record.body, body);
    QVERIFY(!record.job);
}

void tst_Scgi::refusedBeforeConnecting_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("socketPath");
    QTest::addColumn<QString>("text");
    QTest::newRow("credentials") << QStringLiteral("scgi://alice:hunter2@127.0.0.1:%1/RPC2")
                                 << QString() << QStringLiteral("SCGI has no authentication");
    QTest::newRow("user alone") << QStringLiteral("scgi://alice@127.0.0.1:%1/RPC2") << QString()
                                << QStringLiteral("SCGI has no authentication");
    QTest::newRow("no port, no socket") << QStringLiteral("scgi://127.0.0.1/RPC2") << QString()
                                        << QStringLiteral("SCGI has no default port");
    QTest::newRow("no host") << QStringLiteral("scgi:///RPC2") << QStringLiteral("/tmp/x.sock")
                             << QStringLiteral("no host");
    QTest::newRow("socket path of 108 bytes")
        << QStringLiteral("scgi://localhost/RPC2")
        << QStringLiteral("/%1").arg(QString(107, QLatin1Char('s')))
        << QStringLiteral("longer than 107 bytes");
    QTest::newRow("socket path of 108 bytes in UTF-8")
        << QStringLiteral("scgi://localhost/RPC2")
        << QStringLiteral("/%1\u00e9").arg(QString(105, QLatin1Char('s')))
        << QStringLiteral("longer than 107 bytes");
}

// Nothing reaches the server: the URL or the socket path is refused first.
void tst_Scgi::refusedBeforeConnecting()
{
    QFETCH(QString, url);
    QFETCH(QString, socketPath);
    QFETCH(QString, text);
    ScgiServer server;
    const Record record
        = run(QUrl(QString(url).replace(QLatin1String("%1"), QString::number(server.port()))),
              through(socketPath));
    QCOMPARE(record.error, int(Tenvo::ErrorMalformedUrl));
    QVERIFY2(record.text.contains(text), qPrintable(record.text));
    QVERIFY2(!record.text.contains(QLatin1String("hunter2")), qPrintable(record.text));
    QCOMPARE(server.connectionCount(), 0);
}

void tst_Scgi::cannotConnect_data()
{
    // "refused", "stalled", "unknown host", or a socket: "missing", "file"
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");
    QTest::newRow("TCP port refused")
        << QStringLiteral("refused") << int(Tenvo::ErrorConnectionRefused)
        << QStringLiteral("Connection refused");
    QTest::newRow("unknown host") << QStringLiteral("unknown host") << int(Tenvo::ErrorUnknownHost)
                                  << QStringLiteral("host name could not be resolved");
    QTest::newRow("TCP connect times out")
        << QStringLiteral("stalled") << int(Tenvo::ErrorConnectTimeout)
        << QStringLiteral("Connecting to the server timed out");
    QTest::newRow("socket missing")
        << QStringLiteral("missing") << int(Tenvo::ErrorConnectionRefused)
        << QStringLiteral("No such file or directory");
    QTest::newRow("a file, not a socket")
        << QStringLiteral("file") << int(Tenvo::ErrorConnectionRefused)
        << QStringLiteral("Connection refused");
}

void tst_Scgi::cannotConnect()
{
    QFETCH(QString, target);
    QFETCH(int, error);
    QFETCH(QString, text);
    QTemporaryDir folder;
    const QString path = folder.filePath(target);
    QUrl url(QStringLiteral("scgi://localhost/RPC2"));
    StalledPort stalled;
    if (target == QLatin1String("refused") || target == QLatin1String("stalled")) {
        QVERIFY(stalled.isReady());
        url = target == QLatin1String("refused") ? refusingUrl() : stalled.url();
        url.setScheme(QStringLiteral("scgi"));
    } else if (target == QLatin1String("unknown host")) {
        // A name longer than DNS allows fails in the resolver without any DNS traffic.
        url = QUrl(
            QStringLiteral("scgi://%1:5000/RPC2")
                .arg((QString(50, QLatin1Char('a')) + QLatin1Char('.')).repeated(6).chopped(1)));
    } else if (target == QLatin1String("file")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const Record record = run(url, through(url.port() > 0 ? QString() : path),
                              {{QStringLiteral("ConnectTimeout"), QStringLiteral("0.3")}});
    QCOMPARE(record.error, error);
    QVERIFY2(record.text.contains(text), qPrintable(record.text));
    if (url.port() < 0)
        QVERIFY2(record.text.contains(QLatin1String("Unix socket ") + path),
                 qPrintable(record.text));
}

void tst_Scgi::timeouts_data()
{
    QTest::addColumn<ScgiServer::Response>("response");
    QTest::addColumn<int>("deadlineMs");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");

    const QByteArray xml = "<methodResponse/>";
    ScgiServer::Response silent;
    silent.ending = ScgiServer::Response::KeepOpen;
    QTest::newRow("accepts and never answers")
        << silent << Tenvo::defaultDeadlineMs << int(Tenvo::ErrorResponseTimeout)
        << QStringLiteral("No response from the server within 0.3 s");
    ScgiServer::Response half = raw("Status: 200 OK\r\nContent-Length: 100\r\n\r\n" + xml);
    half.ending = ScgiServer::Response::KeepOpen;
    QTest::newRow("goes silent midway")
        << half << Tenvo::defaultDeadlineMs << int(Tenvo::ErrorResponseTimeout)
        << QStringLiteral("No response from the server within");
    // Each byte comes before the silence limit, so only the whole-call limit ends it.
    ScgiServer::Response drip = raw("Status: 200 OK\r\n\r\n");
    drip.repeat = " ";
    drip.pieceSize = 1;
    drip.pieceDelayMs = 20;
    drip.ending = ScgiServer::Response::KeepOpen;
    QTest::newRow("endless drip") << drip << 1500 << int(Tenvo::ErrorResponseTimeout)
                                  << QStringLiteral("whole-call limit of 1.5 s");
    ScgiServer::Response slow = ScgiServer::Response::ok(xml);
    slow.pieceSize = 3;
    slow.pieceDelayMs = 20;
    QTest::newRow("drip that ends") << slow << Tenvo::defaultDeadlineMs << 0 << QString();
}

void tst_Scgi::timeouts()
{
    QFETCH(ScgiServer::Response, response);
    QFETCH(int, deadlineMs);
    QFETCH(int, error);
    QFETCH(QString, text);
    ScgiServer server;
    server.enqueue(response);
    Tenvo::TransferOptions options;
    options.deadlineMs = deadlineMs;

    const Record record = run(server.url(), options, quickSilence);

    QCOMPARE(record.error, error);
    QVERIFY2(record.text.contains(text), qPrintable(record.text));
    QCOMPARE(record.events.count(QStringLiteral("result")), 1);
}

// The bound counts the body: an endless one ends with its fault, one announced beyond it
// fails before it comes, and a body of exactly the bound passes.
void tst_Scgi::responseSizeBound()
{
    ScgiServer server;
    ScgiServer::Response endless = raw("Status: 200 OK\r\n\r\n");
    endless.repeat = QByteArray(64 * 1024, 'x');
    server.enqueue(endless);
    ScgiServer::Response announced = raw("Status: 200 OK\r\nContent-Length: 1001\r\n\r\n");
    announced.ending = ScgiServer::Response::KeepOpen;
    server.enqueue(announced);
    server.enqueue(ScgiServer::Response::ok(QByteArray(1000, 'y')));
    Tenvo::TransferOptions options;
    options.maxResponseSize = 1000;

    const Record tooLarge = run(server.url(), options);
    QCOMPARE(tooLarge.error, int(Tenvo::ErrorResponseTooLarge));
    QVERIFY2(tooLarge.text.contains(QLatin1String("larger than 1000 bytes")),
             qPrintable(tooLarge.text));
    // Announced beyond the bound, it fails before the body comes, if ever.
    const Record announcedTooLarge = run(server.url(), options, quickSilence);
    QCOMPARE(announcedTooLarge.error, int(Tenvo::ErrorResponseTooLarge));
    const Record atBound = run(server.url(), options);
    QCOMPARE(atBound.error, 0);
    QCOMPARE(atBound.body, QByteArray(1000, 'y'));
}

// SCGI goes to the application server itself, whatever proxy the application sets.
void tst_Scgi::neverThroughAProxy()
{
    ScgiServer server;
    server.enqueue(ScgiServer::Response::ok("direct"));
    const QUrl proxy = refusingUrl();
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, proxy.host(), quint16(proxy.port())));
    QUrl url = server.url();
    url.setHost(QStringLiteral("localhost"));
    const Record record = run(url);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QCOMPARE(record.error, 0);
    QCOMPARE(record.body, QByteArray("direct"));
}

void tst_Scgi::manyInFlight()
{
    ScgiServer tcp;
    ScgiServer local(ScgiServer::UnixSocket);
    constexpr int count = 40;
    std::vector<Record> records(count);
    for (int i = 0; i < count; ++i) {
        ScgiServer &server = i % 2 ? local : tcp;
        server.enqueue(ScgiServer::Response::ok(QByteArray::number(i)));
        watch(Tenvo::http_post(server.url(), "<call/>", through(server.socketPath())), &records[i]);
    }
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(records.cbegin(), records.cend(), [](const Record &r) { return r.reported(); }),
        20000);
    QStringList bodies;
    for (const Record &record : records) {
        QCOMPARE(record.error, 0);
        bodies << QString::fromLatin1(record.body);
    }
    QCOMPARE(bodies.size(), count);
    QCOMPARE(tcp.connectionCount() + local.connectionCount(), count);
}

void tst_Scgi::transferInAnotherThread()
{
    ScgiServer server(ScgiServer::UnixSocket);
    server.enqueue(ScgiServer::Response::ok("threaded"));
    QThread thread;
    QObject context;
    context.moveToThread(&thread);
    Record record;
    QThread *jobThread = nullptr;
    thread.start();
    QMetaObject::invokeMethod(&context, [&] {
        Tenvo::TransferJob *job
            = Tenvo::http_post(server.url(), "<call/>", through(server.socketPath()));
        jobThread = job->thread();
        watch(job, &record);
    });
    QTRY_VERIFY_WITH_TIMEOUT(record.reported() && !record.job, 20000);
    thread.quit();
    thread.wait();
    QCOMPARE(jobThread, &thread);
    QCOMPARE(record.error, 0);
    QCOMPARE(record.body, QByteArray("threaded"));
}

void tst_Scgi::kill_data()
{
    QTest::addColumn<QString>("when"); // "before start", "after data", "from data receiver"
    QTest::addColumn<int>("verbosity");
    QTest::newRow("before start, quietly")
        << QStringLiteral("before start") << int(Errand::Quietly);
    QTest::newRow("after data, reporting")
        << QStringLiteral("after data") << int(Errand::EmitResult);
    QTest::newRow("from the data receiver")
        << QStringLiteral("from data receiver") << int(Errand::Quietly);
}

void tst_Scgi::kill()
{
    QFETCH(QString, when);
    QFETCH(int, verbosity);
    ScgiServer server;
    ScgiServer::Response partial = raw("Status: 200 OK\r\n\r\nfirst");
    partial.ending = ScgiServer::Response::KeepOpen;
    server.enqueue(partial);
    const auto how = Errand::KillVerbosity(verbosity);

    Record record;
    Tenvo::TransferJob *job = Tenvo::http_post(server.url(), "<call/>");
    watch(job, &record);
    if (when == QLatin1String("from data receiver"))
        QObject::connect(job, &Tenvo::TransferJob::data, job, [job, how] { job->kill(how); });
    if (when == QLatin1String("before start"))
        QVERIFY(job->kill(how));
    if (when == QLatin1String("after data")) {
        QTRY_COMPARE(record.body, QByteArray("first"));
        QVERIFY(job->kill(how));
    }
    QTRY_VERIFY(!record.job);
    QCOMPARE(record.events.count(QStringLiteral("data")),
             when == QLatin1String("before start") ? 0 : 1);
    QCOMPARE(record.reported(), how == Errand::EmitResult);
    if (how == Errand::EmitResult)
        QCOMPARE(record.error, int(Errand::KilledError));
    if (when == QLatin1String("before start")) {
        QTest::qWait(50);
        QCOMPARE(server.connectionCount(), 0);
    }
}

QTEST_GUILESS_MAIN(tst_Scgi)
#include "tst_scgi.moc"
