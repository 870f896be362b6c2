// Every fault code that the library reports, with the text a German user reads: the test
// runs under LANG=de_DE.UTF-8 (see CMakeLists.txt), as a user's process would, and each
// text must be the German catalogue's, not the English one.

#include "callrecorder.h"
#include "client.h"
#include "faultcodes.h"
#include "glossa.h"
#include "httpserver.h"
#include "query.h"
#include "tenvo.h"
#include "tlsfiles.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <clocale>

using Ostrel::Client;
using Ostrel::Query;
using Outcome = CallRecorder::Outcome;
using MetaData = QMap<QString, QString>;
Q_DECLARE_METATYPE(HttpServer::Response)

namespace {

// The codes that faultcodes.h declares, so that a code added there without a row here
// fails the test.
QSet<int> declaredCodes()
{
    QFile header(QStringLiteral(OSTREL_TEST_DATA_DIR "/../src/faultcodes.h"));
    if (!header.open(QIODevice::ReadOnly))
        return {};
    QSet<int> codes;
    const QRegularExpression enumerator(QStringLiteral("^\\s*\\w+Error = (-?\\d+),"),
                                        QRegularExpression::MultilineOption);
    auto matches = enumerator.globalMatch(QString::fromUtf8(header.readAll()));
    while (matches.hasNext())
        codes.insert(matches.next().captured(1).toInt());
    return codes;
}

// A placeholder left open: the translation lost one of the English text's.
bool hasOpenPlaceholder(const QString &text)
{
    return text.contains(QRegularExpression(QStringLiteral("%[1-9]")));
}

HttpServer::Response silence()
{
    HttpServer::Response response;
    response.ending = HttpServer::Response::NeverAnswer;
    return response;
}

QByteArray nested(int depth)
{
    return "<methodResponse>" + QByteArray("<a>").repeated(depth)
        + QByteArray("</a>").repeated(depth) + "</methodResponse>";
}

} // namespace

class tst_FaultTexts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void callFaults_data();
    void callFaults();
    void transportFaults_data();
    void transportFaults();
    void killedTransfer();
    void aborted();
    void movedToAnotherThread();
    // Last: the codes that the tests above went through.
    void everyCodeSeen();

private:
    void seen(int code, const QString &text);
    // The outcome of a call, through the client unless metadata are given.
    void checkFault(Client *client, const QString &method, const QVariantList &args,
                    const MetaData &metaData, int code, const QString &text);

    QSet<int> seenCodes;
    QTemporaryDir privateCa; // a CA of the test's own and a certificate it issued
    QTemporaryDir selfSigned;
};

void tst_FaultTexts::initTestCase()
{
    // As the process found it at start-up, from LANG.
    const QByteArray messages = std::setlocale(LC_MESSAGES, nullptr);
    QVERIFY2(messages.startsWith("de_DE"),
             "LANG=de_DE.UTF-8 did not take: run scripts/install-deps for the German locale");
    setGlossaCatalogueFolder(ostrelTextDomain, QByteArray(OSTREL_BUILD_DIR "/locale"));
    QVERIFY(issueWithPrivateCa(privateCa));
    QVERIFY(issueSelfSigned(selfSigned));
}

void tst_FaultTexts::seen(int code, const QString &text)
{
    QVERIFY2(!hasOpenPlaceholder(text), qPrintable(text));
    seenCodes.insert(code);
}

void tst_FaultTexts::callFaults_data()
{
    QTest::addColumn<QByteArray>("body"); // the server's answer, with status 200
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text"); // the start of the fault text

    const QString method = QStringLiteral("demo.echo");
    const QString invalid = QStringLiteral("Ungültiges XML-Markup empfangen: ");
    // The parser's own detail is Qt's, translated where the application loads Qt's catalogue.
    QTest::newRow("not XML") << QByteArray("kein XML") << method << QVariantList()
                             << int(Ostrel::InvalidMarkupError) << invalid;
    QTest::newRow("entity declaration")
        << QByteArray("<!DOCTYPE r [<!ENTITY a \"b\">]><methodResponse/>") << method
        << QVariantList() << int(Ostrel::InvalidMarkupError)
        << invalid + QStringLiteral("Entitätsdeklarationen werden nicht angenommen bei 1:");
    QTest::newRow("undeclared entity")
        << QByteArray("<methodResponse>&a;</methodResponse>") << method << QVariantList()
        << int(Ostrel::InvalidMarkupError)
        << invalid + QStringLiteral("Verweis auf eine nicht deklarierte Entität bei 1:");
    QTest::newRow("attribute twice")
        << QByteArray("<methodResponse a=\"1\" a=\"2\"/>") << method << QVariantList()
        << int(Ostrel::InvalidMarkupError)
        << invalid + QStringLiteral("Attribut \u201ea\u201c doppelt angegeben bei 1:");
    QTest::newRow("unknown encoding")
        << QByteArray("<?xml version=\"1.0\" encoding=\"x-unknown\"?><methodResponse/>") << method
        << QVariantList() << int(Ostrel::InvalidMarkupError)
        << invalid
            + QStringLiteral("Kodierung \u201ex-unknown\u201c wird nicht unterstützt bei 1:");
    QTest::newRow("bytes not in the encoding")
        << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><methodResponse>\xff"
                      "</methodResponse>")
        << method << QVariantList() << int(Ostrel::InvalidMarkupError)
        << invalid + QStringLiteral("Bytes, die in der Kodierung UTF-8 ungültig sind bei 1:");
    QTest::newRow("character not allowed")
        << QByteArray("<methodResponse>\x01</methodResponse>") << method << QVariantList()
        << int(Ostrel::InvalidMarkupError)
        << invalid + QStringLiteral("Zeichen U+0001 ist nicht erlaubt bei 1:");
    QTest::newRow("unknown markup")
        << QByteArray("<html/>") << method << QVariantList() << int(Ostrel::UnknownMarkupError)
        << QStringLiteral("Unbekannte Art von XML-Markup empfangen");
    QTest::newRow("nested too deeply")
        << nested(5000) << method << QVariantList() << int(Ostrel::MarkupTooDeepError)
        << QStringLiteral("Zu tief verschachteltes XML-Markup empfangen");
    const QVariantMap map{{QStringLiteral("when"), QVariantList{QPoint(1, 2)}}};
    QTest::newRow("unsendable value")
        << QByteArray() << method << QVariantList{42, map} << int(Ostrel::UnsendableValueError)
        << QStringLiteral("Ein Wert vom Typ QPoint kann nicht gesendet werden "
                          "(Parameter 2, Feld \u201ewhen\u201c, Element 1)");
    QTest::newRow("unsendable method name")
        << QByteArray() << QStringLiteral("demo\x01") << QVariantList()
        << int(Ostrel::UnsendableValueError)
        << QStringLiteral("Der Methodenname kann nicht gesendet werden: Er enthält ein Zeichen, "
                          "das XML nicht darstellen kann");
}

void tst_FaultTexts::checkFault(Client *client, const QString &method, const QVariantList &args,
                                const MetaData &metaData, int code, const QString &text)
{
    CallRecorder recorder;
    if (metaData.isEmpty()) {
        client->call(method, args, &recorder, CallRecorder::messageSlot, &recorder,
                     CallRecorder::faultSlot);
    } else {
        Query *query = Query::create(QVariant(), client);
        recorder.watch(query);
        query->call(client->url(), method, args, metaData);
    }
    QVERIFY(recorder.waitFor(1));

    const Outcome &outcome = recorder.outcomes.constFirst();
    QCOMPARE(outcome.kind, Outcome::Fault);
    QCOMPARE(outcome.code, code);
    QVERIFY2(outcome.text.startsWith(text), qPrintable(outcome.text));
    QVERIFY2(!outcome.text.contains(QLatin1String("hunter2")), qPrintable(outcome.text));
    seen(outcome.code, outcome.text);
}

// Through a client, against a real server.
void tst_FaultTexts::callFaults()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, method);
    QFETCH(QVariantList, args);
    QFETCH(int, code);
    QFETCH(QString, text);

    HttpServer server;
    server.defaultResponse = HttpServer::Response::ok(body);
    Client client(server.url());
    if (code == Ostrel::UnsendableValueError && !args.isEmpty())
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Failed to marshal unknown")));
    checkFault(&client, method, args, {}, code, text);
}

void tst_FaultTexts::transportFaults_data()
{
    // "server", "refused", "stalled", "untrusted", "other host" or a URL
    QTest::addColumn<QString>("target");
    QTest::addColumn<HttpServer::Response>("response");
    QTest::addColumn<MetaData>("metaData"); // given: the call goes through a query by hand
    QTest::addColumn<int>("callTimeout");
    QTest::addColumn<qint64>("maxResponseSize");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text"); // the start of the fault text

    using Response = HttpServer::Response;
    const Response none;
    const MetaData fast{{QStringLiteral("ConnectTimeout"), QStringLiteral("0.3")},
                        {QStringLiteral("ResponseTimeout"), QStringLiteral("0.3")}};
    const auto row = [](const char *name, const QString &target, const Response &response, int code,
                        const QString &text) -> QTestData & {
        return QTest::newRow(name)
            << target << response << MetaData() << 0 << qint64(0) << code << text;
    };

    const int malformed = Ostrel::MalformedUrlError;
    row("empty URL", QString(), none, malformed, QStringLiteral("Die URL ist leer"));
    row("bracket not closed", QStringLiteral("http://alice:hunter2@[::1/rpc"), none, malformed,
        QStringLiteral("Fehlerhafte URL: \u201e[\u201c öffnet eine IPv6-Adresse, die kein "
                       "\u201e]\u201c schließt (http://alice@[::1/rpc)"));
    row("port out of range", QStringLiteral("http://alice:hunter2@127.0.0.1:99999/rpc"), none,
        malformed,
        QStringLiteral("Fehlerhafte URL: Der Port ist keine Zahl von 0 bis 65535 "
                       "(http://alice@127.0.0.1:99999/rpc)"));
    row("no host", QStringLiteral("http:///rpc"), none, malformed,
        QStringLiteral("Fehlerhafte URL: Der Host fehlt (http:///rpc)"));
    row("relative", QStringLiteral("rpc"), none, malformed,
        QStringLiteral(
            "Fehlerhafte URL: Schema und Host fehlen, wie in http://example.org/ (rpc)"));
    row("line break in the user", QStringLiteral("http://alice%0A:hunter2@127.0.0.1/rpc"), none,
        malformed,
        QStringLiteral("Fehlerhafte URL: Ein Zeilenumbruch oder NUL in den Zugangsdaten"));
    row("unsupported protocol", QStringLiteral("ftp://127.0.0.1/rpc"), none,
        Ostrel::UnsupportedProtocolError,
        QStringLiteral("Nicht unterstütztes Protokoll \u201eftp\u201c: Unterstützt werden nur "
                       "http, https und scgi (ftp://127.0.0.1/rpc)"));
    row("credentials in an scgi URL", QStringLiteral("scgi://alice:hunter2@127.0.0.1:1/RPC2"),
        none, malformed,
        QStringLiteral("Fehlerhafte URL: SCGI kennt keine Anmeldung, eine scgi-URL enthält "
                       "daher weder Benutzer noch Passwort (scgi://alice@127.0.0.1:1/RPC2)"));
    // A name longer than DNS allows fails in the resolver without any DNS traffic.
    const QString longName
        = (QString(50, QLatin1Char('a')) + QLatin1Char('.')).repeated(6).chopped(1);
    row("unknown host", QStringLiteral("http://%1/rpc").arg(longName), none,
        Ostrel::UnknownHostError,
        QStringLiteral("Der Hostname des Servers konnte nicht aufgelöst werden (http://aaa"));
    row("refused", QStringLiteral("refused"), none, Ostrel::ConnectionRefusedError,
        QStringLiteral("Verbindung abgelehnt (http://127.0.0.1:"));
    QTest::newRow("connect timeout")
        << QStringLiteral("stalled") << none << fast << 0 << qint64(0)
        << int(Ostrel::ConnectTimeoutError)
        << QStringLiteral("Zeitüberschreitung beim Verbindungsaufbau zum Server (http://");
    QTest::newRow("no answer") << QStringLiteral("server") << silence() << fast << 0 << qint64(0)
                               << int(Ostrel::ResponseTimeoutError)
                               << QStringLiteral("Keine Antwort vom Server innerhalb von 0,3 s");
    QTest::newRow("deadline") << QStringLiteral("server") << silence() << MetaData() << 300
                              << qint64(0) << int(Ostrel::ResponseTimeoutError)
                              << QStringLiteral(
                                     "Der Aufruf hat seine Zeitgrenze von 0,3 s erreicht");
    row("certificate not trusted", QStringLiteral("untrusted"), none, Ostrel::TlsError,
        QStringLiteral("Dem Zertifikat des Servers wird nicht vertraut (https://127.0.0.1:"));
    row("certificate for another host", QStringLiteral("other host"), none, Ostrel::TlsError,
        QStringLiteral(
            "Das Zertifikat des Servers gilt für einen anderen Host (https://localhost:"));
    row("HTTP status", QStringLiteral("server"), Response::error(500, "Kaputt"),
        Ostrel::HttpStatusError, QStringLiteral("HTTP-Status 500 Kaputt (http://"));
    Response away = Response::error(302, "Found");
    away.headers.append({QByteArray("Location"), QByteArray("http://127.0.0.2:1/rpc")});
    row("redirect to another server", QStringLiteral("server"), away, Ostrel::HttpStatusError,
        QStringLiteral("HTTP-Status 302 Found: Der Weiterleitung auf einen anderen Server wird "
                       "nicht gefolgt, http://127.0.0.2:1/rpc (http://"));
    Response cut = Response::ok(QByteArray(1000, 'b'));
    cut.ending = Response::DropMidBody;
    row("dropped", QStringLiteral("server"), cut, Ostrel::ConnectionDroppedError,
        QStringLiteral("Die Verbindung wurde geschlossen, bevor die ganze Antwort ankam"));
    row("access denied", QStringLiteral("server"), Response::error(401, "Unauthorized"),
        Ostrel::AccessDeniedError,
        QStringLiteral("Zugriff verweigert, HTTP-Status 401 Unauthorized"));
    QTest::newRow("too large") << QStringLiteral("server") << Response::ok(QByteArray(2000, 'z'))
                               << MetaData() << 0 << qint64(1000)
                               << int(Ostrel::ResponseTooLargeError)
                               << QStringLiteral("Die Antwort ist größer als 1000 Bytes");
    Response hugeHeader = Response::ok("<params/>");
    hugeHeader.headers.append({QByteArray("X-Huge"), QByteArray(200 * 1024, 'h')});
    row("headers too large", QStringLiteral("server"), hugeHeader, Ostrel::ResponseTooLargeError,
        QStringLiteral("Die Kopfzeilen der Antwort sind größer, als die Übertragung annimmt"));
    // qCompress() writes the zlib form of deflate after a length of four bytes.
    const QByteArray deflated = qCompress(QByteArray("<params/>").repeated(50)).mid(4);
    Response cutShort = Response::ok(deflated.chopped(4));
    cutShort.headers.append({QByteArray("Content-Encoding"), QByteArray("deflate")});
    row("compressed body cut short", QStringLiteral("server"), cutShort,
        Ostrel::ConnectionDroppedError,
        QStringLiteral("Die Antwort endet mitten in ihren komprimierten Daten"));
    Response trailing = Response::ok(deflated + "more");
    trailing.headers.append({QByteArray("Content-Encoding"), QByteArray("deflate")});
    row("data after the compressed body", QStringLiteral("server"), trailing, Ostrel::TransferError,
        QStringLiteral("Die Antwort hat Daten nach dem Ende ihrer komprimierten Daten"));
    Response again = Response::error(302, "Found");
    again.headers.append({QByteArray("Location"), QByteArray("/rpc")});
    row("redirected again and again", QStringLiteral("server"), again, Ostrel::TransferError,
        QStringLiteral("Mehr als 5 Weiterleitungen"));
}

// Through a client or a query by hand, against real servers on 127.0.0.1.
void tst_FaultTexts::transportFaults()
{
    QFETCH(QString, target);
    QFETCH(HttpServer::Response, response);
    QFETCH(MetaData, metaData);
    QFETCH(int, callTimeout);
    QFETCH(qint64, maxResponseSize);
    QFETCH(int, code);
    QFETCH(QString, text);

    HttpServer server;
    server.defaultResponse = response;
    StalledPort stalled;
    QUrl url(target);
    std::unique_ptr<ApplicationTrust> trust;
    if (target == QLatin1String("server")) {
        url = server.url(QStringLiteral("/rpc"), QStringLiteral("alice:hunter2"));
    } else if (target == QLatin1String("refused")) {
        url = refusingUrl();
    } else if (target == QLatin1String("stalled")) {
        QVERIFY(stalled.isReady());
        url = stalled.url();
    } else if (target == QLatin1String("untrusted")) {
        QVERIFY(serveTls(server, selfSigned));
        url = server.url();
    } else if (target == QLatin1String("other host")) {
        QVERIFY(serveTls(server, privateCa));
        trust = std::make_unique<ApplicationTrust>(privateCa.filePath(QStringLiteral("ca.pem")));
        url = server.url();
        url.setHost(QStringLiteral("localhost"));
    }

    if (url.isEmpty())
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Cannot execute call to")));
    Client client(url);
    client.setCallTimeout(callTimeout);
    client.setMaxResponseSize(maxResponseSize);
    checkFault(&client, QStringLiteral("demo.echo"), QVariantList(), metaData, code, text);
}

// No call of the library kills its transfer so that it reports; the transport's text
// for it is translated all the same.
void tst_FaultTexts::killedTransfer()
{
    HttpServer server;
    server.defaultResponse = silence();
    Tenvo::TransferJob *job = Tenvo::http_post(server.url(), "<call/>");
    int code = 0;
    QString text;
    QObject::connect(job, &Errand::result, [&](Errand *killed) {
        code = killed->error();
        text = killed->errorString();
    });
    QVERIFY(job->kill(Errand::EmitResult));
    QCOMPARE(code, int(Ostrel::KilledError));
    QCOMPARE(text, QStringLiteral("Die Übertragung wurde abgebrochen"));
    seen(code, text);
}

void tst_FaultTexts::aborted()
{
    HttpServer server;
    server.defaultResponse = silence();
    Client client(server.url());
    CallRecorder recorder;
    Query *query = client.start(QStringLiteral("wait"), QVariantList());
    recorder.watch(query);
    QTRY_COMPARE(server.requests.size(), 1);
    query->abort();
    QVERIFY(recorder.waitFor(1));

    const Outcome &outcome = recorder.outcomes.constFirst();
    QCOMPARE(outcome.kind, Outcome::Fault);
    QCOMPARE(outcome.code, int(Ostrel::CallAbortedError));
    QCOMPARE(outcome.text, QStringLiteral("Der Aufruf wurde abgebrochen"));
    seen(outcome.code, outcome.text);
}

// A query whose thread changes while its call runs ends with the move's fault there.
void tst_FaultTexts::movedToAnotherThread()
{
    HttpServer server;
    server.defaultResponse = silence();
    Query *query = Query::create(QVariant(), nullptr);
    CallRecorder recorder;
    recorder.watch(query);
    query->call(server.url(), QStringLiteral("wait"), QVariantList(), {});
    QTRY_COMPARE(server.requests.size(), 1);

    QThread worker;
    QObject::connect(query, &Query::finished, query, &QObject::deleteLater);
    worker.start();
    query->moveToThread(&worker);
    QVERIFY(recorder.waitFor(2));
    worker.quit();
    QVERIFY(worker.wait(20000));

    const Outcome &outcome = recorder.outcomes.constFirst();
    QCOMPARE(outcome.kind, Outcome::Fault);
    QCOMPARE(outcome.code, int(Ostrel::MovedToThreadError));
    QCOMPARE(outcome.text,
             QStringLiteral("Der Aufruf wurde abgebrochen: sein Client wurde in einen anderen "
                            "Thread verschoben"));
    seen(outcome.code, outcome.text);
}

void tst_FaultTexts::everyCodeSeen()
{
    const QSet<int> declared = declaredCodes();
    QVERIFY(!declared.isEmpty());
    QList<int> missing = (declared - seenCodes).values();
    std::sort(missing.begin(), missing.end());
    QStringList names;
    for (int code : missing)
        names << QString::number(code);
    QVERIFY2(missing.isEmpty(),
             qPrintable(QStringLiteral("no German text seen for: ") + names.join(u' ')));
}

QTEST_GUILESS_MAIN(tst_FaultTexts)
#include "tst_faulttexts.moc"
