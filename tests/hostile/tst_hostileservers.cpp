// Broken and hostile servers, end to end through a query and the real transport: every
// call ends in exactly one message or fault, then finished, and memory stays bounded.

#include "calloptions_p.h"
#include "faultcodes.h"
#include "httpserver.h"
#include "processmemory.h"
#include "query.h"
#include "scgiserver.h"
#include "scriptedtransport.h"
#include "tenvo.h"
#include "tenvo_options_p.h"

#include <QtTest>

Q_DECLARE_METATYPE(HttpServer::Response)
Q_DECLARE_METATYPE(ScgiServer::Response)

namespace {

using MetaData = QMap<QString, QString>;

// A success response with one value; the document type, if any, goes into the prolog.
QByteArray response(const QByteArray &value, const QByteArray &doctype = QByteArray())
{
    // The value goes in unescaped and with its full length, so rows can pass markup, invalid bytes
    // and even a NUL.
    return "<?xml version=\"1.0\"?>" + doctype + "<methodResponse><params><param>" + value
        + "</param></params></methodResponse>";
}

// Works on its own copy, so one answer can serve several rows with different endings.
HttpServer::Response ending(HttpServer::Response response, HttpServer::Response::Ending how)
{
    response.ending = how;
    return response;
}

HttpServer::Response chunked(HttpServer::Response response)
{
    response.chunked = true;
    return response;
}

// One call through a query, recorded signal by signal.
class Call : public QObject
{
    Q_OBJECT
public:
    // The signals are connected before start() can run, so an outcome reported from within call()
    // would be recorded too.
    explicit Call(const QVariant &id) : query(Ostrel::Query::create(id, this))
    {
        connect(query, &Ostrel::Query::message, this,
                [this](const QVariantList &values, const QVariant &id) {
                    events.append(QStringLiteral("message"));
                    // The parameter hides the member of the same name, hence this->.
                    this->values = values;
                    // Message and fault both add to ids, so a call with two outcomes shows up as
                    // two ids as well as two events.
                    ids.append(id);
                });
        connect(query, &Ostrel::Query::fault, this,
                [this](int code, const QString &text, const QVariant &id) {
                    events.append(QStringLiteral("fault"));
                    faultCode = code;
                    faultText = text;
                    ids.append(id);
                });
        connect(query, &Ostrel::Query::finished, this, [this](Ostrel::Query *finishedQuery) {
            events.append(QStringLiteral("finished"));
            finishedQueries.append(finishedQuery);
        });
    }

    void start(const QUrl &url, const MetaData &metaData = {})
    {
        // The method name and the empty arguments have no bearing on the result: the tests script
        // the answer beforehand.
        query->call(url, QStringLiteral("anything"), {}, metaData);
    }

    bool isFinished() const { return events.contains(QStringLiteral("finished")); }

    Ostrel::Query *const query;
    QStringList events;
    QVariantList values;
    int faultCode = 0;
    QString faultText;
    QVariantList ids;
    QList<Ostrel::Query *> finishedQueries;
};

} // namespace

class tst_HostileServers : public QObject
{
    Q_OBJECT
private:
    // The growth of the peak resident size during one call with the response-size bound
    // bound that the server answers with answer, and that must end in the fault faultCode;
    // -1 if it does not.
    qint64 peakGrowthKiB(const HttpServer::Response &answer, int faultCode, qint64 bound)
    {
        HttpServer server;
        if (!server.isListening() || !resetPeakResident())
            return -1;
        server.enqueue(answer);
        Call call(42);
        Ostrel::CallOptions options;
        options.transfer.maxResponseSize = bound;
        Ostrel::setCallOptions(call.query, options);
        const qint64 before = processStatusKiB("VmHWM");
        call.start(server.url());
        if (!QTest::qWaitFor([&] { return call.isFinished(); }, 60000)
            || call.events != QStringList({QStringLiteral("fault"), QStringLiteral("finished")})
            || call.faultCode != faultCode || call.ids != QVariantList{42})
            return -1;
        return processStatusKiB("VmHWM") - before;
    }

    // Serves answer to the call of the id "the id", which must end once, in the fault
    // faultCode with faultText in its text, or for 0 in a message of the one value.
    template<typename Server>
    void verifyServed(Call &call, const typename Server::Response &answer, const MetaData &metaData,
                      int faultCode, const QString &faultText, const QVariant &value)
    {
        Server server;
        QVERIFY(server.isListening());
        server.enqueue(answer);
        call.start(server.url(), metaData);
        QTRY_VERIFY_WITH_TIMEOUT(call.isFinished(), 30000);
        const QString outcome = faultCode ? QStringLiteral("fault") : QStringLiteral("message");
        QCOMPARE(call.events, QStringList({outcome, QStringLiteral("finished")}));
        QCOMPARE(call.ids, QVariantList{QStringLiteral("the id")});
        QCOMPARE(call.finishedQueries, QList<Ostrel::Query *>{call.query});
        if (faultCode) {
            QCOMPARE(call.faultCode, faultCode);
            QVERIFY2(call.faultText.contains(faultText), qPrintable(call.faultText));
        } else {
            QCOMPARE(call.values, QVariantList{value});
        }
    }

private Q_SLOTS:
    void outcome_data()
    {
        QTest::addColumn<HttpServer::Response>("answer");
        QTest::addColumn<MetaData>("metaData");
        QTest::addColumn<int>("faultCode"); // 0: a message is expected
        QTest::addColumn<QString>("faultText"); // a part of the fault's text
        QTest::addColumn<QVariant>("value"); // the message's only value

        const auto ok
            = [](const QByteArray &value) { return HttpServer::Response::ok(response(value)); };
        const HttpServer::Response answer = ok("<value><string>whole</string></value>");
        const QVariant none;
        const QString noText;

        QTest::newRow("connection dropped mid-body")
            << ending(answer, HttpServer::Response::DropMidBody) << MetaData()
            << int(Tenvo::ErrorConnectionDropped) << noText << none;
        QTest::newRow("connection dropped mid-body, chunked")
            << ending(chunked(answer), HttpServer::Response::DropMidBody) << MetaData()
            << int(Tenvo::ErrorConnectionDropped) << noText << none;
        QTest::newRow("accepts and never answers")
            << ending(answer, HttpServer::Response::NeverAnswer)
            << MetaData{{QStringLiteral("ResponseTimeout"), QStringLiteral("1")}}
            << int(Tenvo::ErrorResponseTimeout) << noText << none;
        QTest::newRow("HTTP 404") << HttpServer::Response::error(404, "Not Found") << MetaData()
                                  << int(Tenvo::ErrorHttpStatus) << QStringLiteral("404") << none;
        HttpServer::Response serverError = answer;
        serverError.status = 500;
        serverError.reason = "Internal Server Error";
        QTest::newRow("HTTP 500 with a response body")
            << serverError << MetaData() << int(Tenvo::ErrorHttpStatus) << QStringLiteral("500")
            << none;
        // A compressed body cut short or followed by other bytes is the transport's fault,
        // not one of the markup. qCompress() writes the zlib form after four bytes.
        const QByteArray deflated
            = qCompress(response("<value><string>whole</string></value>")).mid(4);
        const auto deflate = [](const QByteArray &body) {
            HttpServer::Response served = HttpServer::Response::ok(body);
            served.headers.append({QByteArray("Content-Encoding"), QByteArray("deflate")});
            return served;
        };
        QTest::newRow("compressed body cut short")
            << deflate(deflated.chopped(4)) << MetaData() << int(Tenvo::ErrorConnectionDropped)
            << QStringLiteral("compressed data") << none;
        QTest::newRow("data after the compressed body")
            << deflate(deflated + "<more/>") << MetaData() << int(Tenvo::ErrorTransfer)
            << QStringLiteral("after the end of its compressed data") << none;
        // Refused alike with Qt 5, whose parser would let both through, and Qt 6.
        QTest::newRow("invalid UTF-8")
            << ok("<value><string>caf\xe9 \xc3</string></value>") << MetaData() << -1
            << QStringLiteral("bytes not valid in the encoding UTF-8") << none;
        QTest::newRow("NUL byte") << ok(QByteArray("<value><string>a\0b</string></value>", 35))
                                  << MetaData() << -1
                                  << QStringLiteral("character U+0000 is not allowed") << none;
        QTest::newRow("10000 nested arrays")
            << ok(QByteArray("<value><array><data>").repeated(10000)
                  + QByteArray("</data></array></value>").repeated(10000))
            << MetaData() << 2 << QStringLiteral("Received XML markup nested too deeply") << none;
        QTest::newRow("entity expansion")
            << HttpServer::Response::ok(
                   response("<value><string>&b;&b;&b;</string></value>",
                            "<!DOCTYPE methodResponse [<!ENTITY a \"aaaaaaaaaa\">"
                            "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"))
            << MetaData() << -1 << QStringLiteral("entity declarations are not accepted") << none;
        // In Base64 too, the value stays within the default size bound.
        const QByteArray hugeText(18 * 1000 * 1000, 'x');
        QTest::newRow("huge string value")
            << ok("<value><string>" + hugeText + "</string></value>") << MetaData() << 0 << noText
            << QVariant(QString::fromLatin1(hugeText));
        QTest::newRow("huge base64 value")
            << ok("<value><base64>" + hugeText.toBase64() + "</base64></value>") << MetaData() << 0
            << noText << QVariant(hugeText);
    }

    void outcome()
    {
        QFETCH(HttpServer::Response, answer);
        QFETCH(MetaData, metaData);
        QFETCH(int, faultCode);
        QFETCH(QString, faultText);
        QFETCH(QVariant, value);

        Call call(QStringLiteral("the id"));
        verifyServed<HttpServer>(call, answer, metaData, faultCode, faultText, value);
    }

    // The same guarantees over SCGI, where the transport reads the response itself.
    void scgiOutcome_data()
    {
        QTest::addColumn<ScgiServer::Response>("answer");
        QTest::addColumn<int>("faultCode"); // 0: a message is expected
        QTest::addColumn<QString>("faultText");

        const QByteArray xml = response("<value><string>whole</string></value>");
        ScgiServer::Response drip = ScgiServer::Response::ok(xml);
        drip.pieceSize = 7;
        drip.pieceDelayMs = 5;
        QTest::newRow("a drip") << drip << 0 << QString();
        ScgiServer::Response endlessDrip = drip;
        endlessDrip.repeat = "<!-- -->";
        endlessDrip.bytes = "Status: 200 OK\r\n\r\n";
        endlessDrip.pieceSize = 1;
        endlessDrip.pieceDelayMs = 10;
        QTest::newRow("an endless drip") << endlessDrip << int(Ostrel::ResponseTimeoutError)
                                         << QStringLiteral("whole-call limit of 2 s");
        ScgiServer::Response endlessHeader;
        endlessHeader.bytes = "Status: 200 OK\r\nX-Endless: ";
        endlessHeader.repeat = QByteArray(4096, 'a');
        QTest::newRow("an endless header")
            << endlessHeader << int(Ostrel::ResponseTooLargeError)
            << QStringLiteral("response headers are larger than the transport accepts");
        ScgiServer::Response garbage;
        garbage.bytes = xml;
        QTest::newRow("garbage instead of headers")
            << garbage << int(Ostrel::TransferError) << QStringLiteral("no valid headers");
        ScgiServer::Response binary;
        binary.bytes = QByteArray("\x00\x01\xff\r\n\r\n", 7) + xml;
        QTest::newRow("binary instead of headers")
            << binary << int(Ostrel::TransferError) << QStringLiteral("no valid headers");
        ScgiServer::Response midway = ScgiServer::Response::ok(xml);
        midway.bytes.chop(xml.size() / 2);
        QTest::newRow("a close midway") << midway << int(Ostrel::ConnectionDroppedError)
                                        << QStringLiteral("closed before the whole response");
    }

    void scgiOutcome()
    {
        QFETCH(ScgiServer::Response, answer);
        QFETCH(int, faultCode);
        QFETCH(QString, faultText);

        Call call(QStringLiteral("the id"));
        Ostrel::CallOptions options;
        options.transfer.deadlineMs = 2000;
        Ostrel::setCallOptions(call.query, options);
        verifyServed<ScgiServer>(call, answer, MetaData(), faultCode, faultText,
                                 QStringLiteral("whole"));
    }

    // The transport's bound on the response size ends the call; memory grows by about the
    // bound, not by what the server sends. The yardstick is measured first: a whole response
    // of half the bound, which the client holds in full.
    void endlessResponse()
    {
        const QByteArray piece(64 * 1024, 'x');
        const qint64 bound = 24 * 1024 * 1024;
        const qint64 halfBoundKiB
            = peakGrowthKiB(HttpServer::Response::ok(piece.repeated(bound / 2 / piece.size())),
                            Ostrel::InvalidMarkupError, bound);
        const qint64 endlessKiB
            = peakGrowthKiB(ending(HttpServer::Response::ok(piece), HttpServer::Response::Endless),
                            Ostrel::ResponseTooLargeError, bound);
        qInfo("peak resident size grew by %lld KiB for half the bound, %lld KiB for an endless "
              "response",
              halfBoundKiB, endlessKiB);
        QVERIFY2(halfBoundKiB > 0, "the half-bound call did not end in its fault");
        QVERIFY2(endlessKiB >= 0, "the endless call did not end in the size fault");
        QVERIFY2(endlessKiB < 4 * halfBoundKiB, qPrintable(QString::number(endlessKiB)));
    }

    // Chunk boundaries are the transport's to choose: even one byte at a time, the body
    // decodes whole.
    void oneByteChunks()
    {
        // Declared before the call, so it is in place when the query starts its job and is
        // destroyed after the query's owner.
        ScriptedTransport transport;
        Call call(7);
        call.start(QUrl(QStringLiteral("http://127.0.0.1:1/rpc")));
        // The job may appear only once the event loop has run, and first() below needs a list that
        // is not empty.
        QTRY_COMPARE(transport.jobs.size(), 1);
        const QByteArray body = response("<value><struct><member><name>k</name><value><i4>5</i4></"
                                         "value></member></struct></value>");
        // Every tag, name and number is split across deliveries, so decoding a piece on its own
        // would fail.
        for (char byte : body)
            transport.jobs.first()->deliver(QByteArray(1, byte));
        transport.jobs.first()->finish();

        // Compared without waiting: both signals must have been sent by the time finish() returns.
        QCOMPARE(call.events, QStringList({QStringLiteral("message"), QStringLiteral("finished")}));
        const QVariantMap expected{{QStringLiteral("k"), 5}};
        QCOMPARE(call.values, QVariantList{expected});
    }
};

QTEST_GUILESS_MAIN(tst_HostileServers)
#include "tst_hostileservers.moc"
