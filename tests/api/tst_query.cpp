// A query over the scripted transport: what it sends, how it reports every kind of
// outcome, and how it treats its jobs.

#include "callrecorder.h"
#include "encoder_p.h"
#include "glossa.h"
#include "qtversion.h"
#include "query.h"
#include "scriptedtransport.h"

#include <QtTest>
#include <clocale>

using Ostrel::Query;
using Outcome = CallRecorder::Outcome;

namespace {
const QUrl server(QStringLiteral("http://127.0.0.1:8080/RPC2"));

QByteArray response(const QByteArray &params)
{
    return "<?xml version=\"1.0\"?>\n<methodResponse>" + params + "</methodResponse>\n";
}

QByteArray faultResponse(int code, const QByteArray &text)
{
    return response("<fault><value><struct>"
                    "<member><name>faultCode</name><value><int>"
                    + QByteArray::number(code)
                    + "</int></value></member>"
                      "<member><name>faultString</name><value><string>"
                    + text + "</string></value></member></struct></value></fault>");
}
} // namespace

class tst_Query : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void postsTheEncodedCall();
    void metaDataOrder();
    void messageFromChunks();
    void emptyResult();
    void faults_data();
    void faults();
    void translatedFaultText();
    void translatedUnsendableText();
    void destroyedBeforeTheUnsendableFault();
    void idUnchanged_data();
    void idUnchanged();
    void outcomeBeforeFinished();
    void twoJobsOnOneQuery();
    void bufferAfterAnOutcome_data();
    void bufferAfterAnOutcome();
    void noJobMeansNoSignal();
    void destructionKillsPendingJobsQuietly();
    void destructionAfterResultKillsNothing();
    void receiverDestroyingTheQuery();

private:
    Query *startQuery(const QVariant &id = QVariant(), const QMap<QString, QString> &metaData = {});

    ScriptedTransport *transport = nullptr;
    QObject *parent = nullptr;
    CallRecorder *recorder = nullptr;
};

void tst_Query::init()
{
    transport = new ScriptedTransport;
    parent = new QObject;
    recorder = new CallRecorder;
}

void tst_Query::cleanup()
{
    delete parent;
    delete recorder;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete transport;
}

Query *tst_Query::startQuery(const QVariant &id, const QMap<QString, QString> &metaData)
{
    Query *query = Query::create(id, parent);
    recorder->watch(query);
    query->call(server, QStringLiteral("demo.echo"), {42, QStringLiteral("x")}, metaData);
    return query;
}

void tst_Query::postsTheEncodedCall()
{
    Query *query = Query::create(QVariant(), parent);
    QCOMPARE(query->parent(), parent);
    QCOMPARE(transport->jobs.size(), 0);

    startQuery();
    QCOMPARE(transport->jobs.size(), 1);
    ScriptedJob *job = transport->jobs.first();
    QCOMPARE(job->url, server);
    QCOMPARE(job->postData,
             Ostrel::composeCall(QStringLiteral("demo.echo"), {42, QStringLiteral("x")}));
    QCOMPARE(job->flags, Tenvo::JobFlags(Tenvo::HideProgressInfo));
    QVERIFY(recorder->outcomes.isEmpty());
}

void tst_Query::metaDataOrder()
{
    // The caller's pairs come after the query's own, even for the same keys.
    startQuery(QVariant(),
               {{QStringLiteral("content-type"), QStringLiteral("Content-Type: text/plain")},
                {QStringLiteral("UserAgent"), QStringLiteral("agent")},
                {QStringLiteral("ConnectTimeout"), QStringLiteral("7")}});
    using Pair = QPair<QString, QString>;
    const QList<Pair> expected = {
        {QStringLiteral("content-type"), QStringLiteral("Content-Type: text/xml; charset=utf-8")},
        {QStringLiteral("ConnectTimeout"), QStringLiteral("50")},
        {QStringLiteral("ConnectTimeout"), QStringLiteral("7")},
        {QStringLiteral("UserAgent"), QStringLiteral("agent")},
        {QStringLiteral("content-type"), QStringLiteral("Content-Type: text/plain")},
    };
    QCOMPARE(transport->jobs.first()->metaDataLog, expected);
}

void tst_Query::messageFromChunks()
{
    Query *query = startQuery(QStringLiteral("call-1"));
    const QByteArray body = response("<params><param><value><string>hello</string></value></param>"
                                     "<param><value><int>7</int></value></param></params>");
    ScriptedJob *job = transport->jobs.first();
    job->deliver(body.left(20));
    job->deliver(body.mid(20, 1));
    job->deliver(body.mid(21));
    QVERIFY(recorder->outcomes.isEmpty());
    job->finish();

    QCOMPARE(recorder->outcomes.size(), 2);
    QCOMPARE(recorder->outcomes[0].kind, Outcome::Message);
    QCOMPARE(recorder->outcomes[0].values, QVariantList({QStringLiteral("hello"), 7}));
    QCOMPARE(recorder->outcomes[0].id, QVariant(QStringLiteral("call-1")));
    QCOMPARE(recorder->outcomes[1].kind, Outcome::Finished);
    QCOMPARE(recorder->outcomes[1].query, query);
}

void tst_Query::emptyResult()
{
    startQuery();
    transport->jobs.first()->deliver(response("<params/>"));
    transport->jobs.first()->finish();
    QCOMPARE(recorder->outcomes.size(), 2);
    QCOMPARE(recorder->outcomes[0].kind, Outcome::Message);
    QCOMPARE(recorder->outcomes[0].values, QVariantList());
}

void tst_Query::faults_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("jobError");
    QTest::addColumn<QString>("jobErrorText");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    // The partial body would be invalid markup: the job's own error wins, unparsed.
    QTest::newRow("transfer error")
        << QByteArray("<?xml version=\"1.0\"?><methodResp") << int(Tenvo::ErrorConnectionDropped)
        << QStringLiteral("The connection was closed") << 109
        << QStringLiteral("The connection was closed");
    QTest::newRow("empty body")
        << QByteArray() << 0 << QString() << -1
        << forQt(QStringLiteral("Received invalid XML markup: unexpected end of file at 1:1"),
                 QStringLiteral("Received invalid XML markup: Premature end of document. at 1:0"));
    QTest::newRow("broken body") << QByteArray("<methodResponse><params></methodResponse>") << 0
                                 << QString() << -1
                                 << forQt(QStringLiteral("Received invalid XML markup: tag "
                                                         "mismatch at 1:41"),
                                          QStringLiteral("Received invalid XML markup: Opening "
                                                         "and ending tag mismatch. at 1:41"));
    QTest::newRow("server fault") << faultResponse(4, "Too many parameters") << 0 << QString() << 4
                                  << QStringLiteral("Too many parameters");
    QTest::newRow("neither kind") << response("<result/>") << 0 << QString() << 1
                                  << QStringLiteral("Unknown type of XML markup received");
}

void tst_Query::faults()
{
    QFETCH(QByteArray, body);
    QFETCH(int, jobError);
    QFETCH(QString, jobErrorText);
    QFETCH(int, code);
    QFETCH(QString, text);

    Query *query = startQuery(7);
    ScriptedJob *job = transport->jobs.first();
    if (!body.isEmpty())
        job->deliver(body);
    job->finish(jobError, jobErrorText);

    QCOMPARE(recorder->outcomes.size(), 2);
    QCOMPARE(recorder->outcomes[0].kind, Outcome::Fault);
    QCOMPARE(recorder->outcomes[0].code, code);
    QCOMPARE(recorder->outcomes[0].text, text);
    QCOMPARE(recorder->outcomes[0].id, QVariant(7));
    QCOMPARE(recorder->outcomes[1].kind, Outcome::Finished);
    QCOMPARE(recorder->outcomes[1].query, query);
}

void tst_Query::translatedFaultText()
{
    setGlossaCatalogueFolder("libostrelclient5", QByteArray(OSTREL_BUILD_DIR "/locale"));
    qunsetenv("LANGUAGE");
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        QSKIP("The de_DE.UTF-8 locale is not installed");
    startQuery();
    transport->jobs.first()->deliver(response("<result/>"));
    transport->jobs.first()->finish();
    std::setlocale(LC_ALL, "C");
    QCOMPARE(recorder->outcomes.first().code, 1);
    QCOMPARE(recorder->outcomes.first().text,
             QStringLiteral("Unbekannte Art von XML-Markup empfangen"));
}

void tst_Query::translatedUnsendableText()
{
    setGlossaCatalogueFolder("libostrelclient5", QByteArray(OSTREL_BUILD_DIR "/locale"));
    qunsetenv("LANGUAGE");
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        QSKIP("The de_DE.UTF-8 locale is not installed");
    Query *query = Query::create(QVariant(), parent);
    recorder->watch(query);
    const QVariantMap map{{QStringLiteral("when"), QVariantList{QDate(2024, 5, 17)}}};
    QTest::ignoreMessage(QtWarningMsg, "Failed to marshal unknown variant type: QVariant::QDate");
    query->call(server, QStringLiteral("demo.echo"), {42, map}, {});
    std::setlocale(LC_ALL, "C");
    QCOMPARE(transport->jobs.size(), 0);
    QVERIFY(recorder->waitFor(2));
    QCOMPARE(recorder->outcomes.first().code, 3);
    QCOMPARE(recorder->outcomes.first().text,
             QStringLiteral("Ein Wert vom Typ QDate kann nicht gesendet werden "
                            "(Parameter 2, Feld \u201ewhen\u201c, Element 1)"));
}

// The owed fault goes with the query: a client destroyed right after call() gets nothing.
void tst_Query::destroyedBeforeTheUnsendableFault()
{
    Query *query = Query::create(QVariant(), parent);
    recorder->watch(query);
    query->call(server, QStringLiteral("demo.echo"), {qQNaN()}, {});
    delete parent; // and with it the query
    parent = nullptr;
    QCoreApplication::processEvents();
    QVERIFY(recorder->outcomes.isEmpty());
}

void tst_Query::idUnchanged_data()
{
    QTest::addColumn<QVariant>("id");
    QTest::addColumn<bool>("fault");
    QTest::newRow("invalid, message") << QVariant() << false;
    QTest::newRow("invalid, fault") << QVariant() << true;
    QTest::newRow("map, message") << QVariant(QVariantMap{{QStringLiteral("n"), 1}}) << false;
    QTest::newRow("string, fault") << QVariant(QStringLiteral("id")) << true;
}

void tst_Query::idUnchanged()
{
    QFETCH(QVariant, id);
    QFETCH(bool, fault);
    startQuery(id);
    transport->jobs.first()->deliver(fault ? faultResponse(3, "no") : response("<params/>"));
    transport->jobs.first()->finish();
    QCOMPARE(recorder->outcomes.size(), 2);
    QCOMPARE(recorder->outcomes[0].id.isValid(), id.isValid());
    QCOMPARE(recorder->outcomes[0].id, id);
}

void tst_Query::outcomeBeforeFinished()
{
    QPointer<Query> query = startQuery();
    bool aliveDuringMessage = false;
    recorder->onOutcome = [&](const Outcome &o) {
        if (o.kind == Outcome::Message)
            aliveDuringMessage = !query.isNull() && recorder->count(Outcome::Finished) == 0;
    };
    transport->jobs.first()->deliver(response("<params/>"));
    transport->jobs.first()->finish();
    QVERIFY(aliveDuringMessage);
    QCOMPARE(recorder->outcomes.last().kind, Outcome::Finished);
}

void tst_Query::twoJobsOnOneQuery()
{
    Query *query = startQuery();
    query->call(server, QStringLiteral("second"), {}, {});
    QCOMPARE(transport->jobs.size(), 2);
    QVERIFY(transport->jobs[1]->postData.contains("<methodName>second</methodName>"));

    transport->jobs[0]->deliver(
        response("<params><param><value><int>1</int></value></param></params>"));
    transport->jobs[0]->finish();
    transport->jobs[1]->deliver(
        response("<params><param><value><int>2</int></value></param></params>"));
    transport->jobs[1]->finish();

    QCOMPARE(recorder->outcomes.size(), 4);
    QCOMPARE(recorder->outcomes[0].values, QVariantList({1}));
    QCOMPARE(recorder->outcomes[1].kind, Outcome::Finished);
    QCOMPARE(recorder->outcomes[2].values, QVariantList({2}));
    QCOMPARE(recorder->outcomes[3].kind, Outcome::Finished);
}

void tst_Query::bufferAfterAnOutcome_data()
{
    QTest::addColumn<QByteArray>("firstBody");
    QTest::addColumn<int>("firstError");
    QTest::addColumn<int>("firstCode");
    QTest::addColumn<int>("secondCode"); // 0: the second job's message arrives

    // The buffer is emptied only once a body has parsed: the bytes of a failed transfer or
    // of broken markup stay in front of what the next job on the same query receives.
    QTest::newRow("broken markup stays") << QByteArray("<broken") << 0 << -1 << -1;
    QTest::newRow("failed transfer stays") << QByteArray("<methodResponse><params>")
                                           << int(Tenvo::ErrorConnectionDropped) << 109 << -1;
    QTest::newRow("parsed markup is cleared") << QByteArray("<a><b/></a>") << 0 << 1 << 0;
}

void tst_Query::bufferAfterAnOutcome()
{
    QFETCH(QByteArray, firstBody);
    QFETCH(int, firstError);
    QFETCH(int, firstCode);
    QFETCH(int, secondCode);

    Query *query = startQuery();
    query->call(server, QStringLiteral("second"), {}, {});
    transport->jobs[0]->deliver(firstBody);
    transport->jobs[0]->finish(firstError, QStringLiteral("dropped"));
    transport->jobs[1]->deliver(
        response("<params><param><value><int>2</int></value></param></params>"));
    transport->jobs[1]->finish();

    QCOMPARE(recorder->outcomes.size(), 4);
    QCOMPARE(recorder->outcomes[0].code, firstCode);
    const Outcome &second = recorder->outcomes[2];
    QCOMPARE(second.kind, secondCode == 0 ? Outcome::Message : Outcome::Fault);
    QCOMPARE(second.code, secondCode);
}

void tst_Query::noJobMeansNoSignal()
{
    transport->refuseJobs = true;
    QTest::ignoreMessage(QtWarningMsg,
                         "Unable to create Tenvo job for \"http://user@127.0.0.1:8080/RPC2\"");
    QPointer<Query> query = Query::create(1, parent);
    recorder->watch(query);
    query->call(QUrl(QStringLiteral("http://user:secret@127.0.0.1:8080/RPC2")),
                QStringLiteral("demo.echo"), {}, {});
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(recorder->outcomes.isEmpty());
    QVERIFY(query);
}

void tst_Query::destructionKillsPendingJobsQuietly()
{
    Query *query = startQuery();
    query->call(server, QStringLiteral("second"), {}, {});
    delete parent;
    parent = nullptr;

    QCOMPARE(transport->kills.size(), 2);
    QCOMPARE(transport->kills[0].job, 0);
    QCOMPARE(transport->kills[0].verbosity, Errand::Quietly);
    QCOMPARE(transport->kills[1].job, 1);
    QCOMPARE(transport->kills[1].verbosity, Errand::Quietly);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(recorder->outcomes.isEmpty());
}

void tst_Query::destructionAfterResultKillsNothing()
{
    startQuery();
    transport->jobs.first()->deliver(response("<params/>"));
    transport->jobs.first()->finish();
    delete parent;
    parent = nullptr;
    QVERIFY(transport->kills.isEmpty());
}

void tst_Query::receiverDestroyingTheQuery()
{
    // An application may drop everything from inside its receiver.
    startQuery();
    recorder->onOutcome = [&](const Outcome &) {
        delete parent;
        parent = nullptr;
    };
    transport->jobs.first()->deliver(response("<params/>"));
    transport->jobs.first()->finish();
    QCOMPARE(recorder->outcomes.size(), 1);
    QCOMPARE(recorder->outcomes[0].kind, Outcome::Message);
}

QTEST_GUILESS_MAIN(tst_Query)
#include "tst_query.moc"
