// Every fault code that the library reports, with the text a German user reads: the test
// runs under LANG=de_DE.UTF-8 (see CMakeLists.txt), as a user's process would, and each
// text must be the German catalogue's, not the English one.

#include "callrecorder.h"
#include "client.h"
#include "faultcodes.h"
#include "glossa.h"
#include "httpserver.h"
#include "query.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <clocale>

using Ostrel::Client;
using Ostrel::Query;
using Outcome = CallRecorder::Outcome;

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
    return text.contains(QRegularExpression(QStringLiteral("%\\d")));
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
    void movedToAnotherThread();
    // Last: the codes that the tests above went through.
    void everyCodeSeen();

private:
    void seen(int code, const QString &text);

    QSet<int> seenCodes;
};

void tst_FaultTexts::initTestCase()
{
    // As the process found it at start-up, from LANG.
    const QByteArray messages = std::setlocale(LC_MESSAGES, nullptr);
    QVERIFY2(messages.startsWith("de_DE"),
             "LANG=de_DE.UTF-8 did not take: run scripts/install-deps for the German locale");
    setGlossaCatalogueFolder(ostrelTextDomain, QByteArray(OSTREL_BUILD_DIR "/locale"));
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
    CallRecorder recorder;
    if (code == Ostrel::UnsendableValueError && !args.isEmpty())
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Failed to marshal unknown")));
    client.call(method, args, &recorder, CallRecorder::messageSlot, &recorder,
                CallRecorder::faultSlot);
    QVERIFY(recorder.waitFor(1));

    const Outcome &outcome = recorder.outcomes.constFirst();
    QCOMPARE(outcome.kind, Outcome::Fault);
    QCOMPARE(outcome.code, code);
    QVERIFY2(outcome.text.startsWith(text), qPrintable(outcome.text));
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
