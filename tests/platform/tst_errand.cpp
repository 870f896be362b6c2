// Job lifetime, kill semantics and metadata, driven through the scripted transport.

#include "scriptedtransport.h"

#include <QThread>
#include <QtTest>

// Tests that need the scripted backend put a ScriptedTransport on the stack; http_post() on that
// thread then goes to it, and transport.jobs lists the jobs. An entry reads null once its job is
// deleted, which is how the tests see deferred deletion. Jobs left unfinished are killed at the
// end of the test.
class tst_Errand : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void postGoesToTheInstalledBackend();
    void refusedJobIsNull();
    void backendIsPerThread();
    void chunksThenResultOnce();
    void finishedJobReportsError();
    void kill_data();
    void kill();
    void killAfterResultDoesNothing();
    void metaDataLaterPairReplacesEarlier();
    void metaDataPairsThenMap_data();
    void metaDataPairsThenMap();
    void unusableUrlFailsFromTheEventLoop_data();
    void unusableUrlFailsFromTheEventLoop();
};

// Posts a fixed request and returns the scripted job behind it, the newest entry of
// transport.jobs, so that a test can drive it with deliver() and finish(). The result is null when
// the transport refuses the job.
static ScriptedJob *scriptedPost(ScriptedTransport &transport)
{
    Tenvo::TransferJob *job
        = Tenvo::http_post(QUrl(QStringLiteral("http://127.0.0.1/rpc")),
                           QByteArrayLiteral("<body/>"), Tenvo::HideProgressInfo);
    return job ? transport.jobs.value(transport.jobs.size() - 1) : nullptr;
}

void tst_Errand::postGoesToTheInstalledBackend()
{
    ScriptedTransport transport;
    ScriptedJob *job = scriptedPost(transport);
    QVERIFY(job);
    QCOMPARE(transport.jobs.size(), 1);
    QCOMPARE(job->url, QUrl(QStringLiteral("http://127.0.0.1/rpc")));
    QCOMPARE(job->postData, QByteArrayLiteral("<body/>"));
    QCOMPARE(job->flags, Tenvo::JobFlags(Tenvo::HideProgressInfo));
    job->kill();
}

void tst_Errand::refusedJobIsNull()
{
    ScriptedTransport transport;
    transport.refuseJobs = true;
    QVERIFY(!Tenvo::http_post(QUrl(QStringLiteral("http://127.0.0.1/")), QByteArray()));
    QVERIFY(transport.jobs.isEmpty());
}

void tst_Errand::backendIsPerThread()
{
    ScriptedTransport transport;
    // Refusing jobs here makes the outcome clear: any job the other thread gets must come from a
    // different backend.
    transport.refuseJobs = true;
    bool otherThreadGotJob = false;
    QScopedPointer<QThread> thread(QThread::create([&otherThreadGotJob] {
        // An empty URL still yields a job, which would fail later from the event loop. This thread
        // runs no loop, so the scoped pointer deletes the job before the lambda returns.
        QScopedPointer<Tenvo::TransferJob> job(Tenvo::http_post(QUrl(), QByteArray()));
        otherThreadGotJob = !job.isNull();
    }));
    thread->start();
    QVERIFY(thread->wait(10000));
    QVERIFY(otherThreadGotJob);
    QVERIFY(transport.jobs.isEmpty());
}

void tst_Errand::chunksThenResultOnce()
{
    ScriptedTransport transport;
    ScriptedJob *job = scriptedPost(transport);
    QStringList events;
    connect(job, &Tenvo::TransferJob::data, this, [&](Tenvo::Job *from, const QByteArray &bytes) {
        QCOMPARE(from, job);
        events << QString::fromLatin1(bytes);
    });
    connect(job, &Errand::result, this, [&](Errand *from) {
        QCOMPARE(from, job);
        events << QStringLiteral("result %1").arg(from->error());
    });
    job->deliver("one");
    job->deliver("two");
    job->finish();
    // The job is over after the first finish(): the second one and the late chunk must reach no
    // receiver, so events ends with one result of error 0.
    job->finish(Tenvo::ErrorTransfer, QStringLiteral("again"));
    job->deliver("late");
    QCOMPARE(
        events,
        QStringList({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("result 0")}));
    // Deletion is deferred to the event loop. No loop has run since finish(), so the job is still
    // there; QTRY_VERIFY then processes events until it is gone.
    QVERIFY(transport.jobs.at(0));
    QTRY_VERIFY(transport.jobs.at(0).isNull());
}

void tst_Errand::finishedJobReportsError()
{
    ScriptedTransport transport;
    ScriptedJob *job = scriptedPost(transport);
    QSignalSpy results(job, &Errand::result);
    QCOMPARE(job->error(), 0);
    QVERIFY(job->errorString().isEmpty());
    job->finish(Tenvo::ErrorHttpStatus, QStringLiteral("HTTP 500 Internal Server Error"));
    QCOMPARE(results.size(), 1);
    QCOMPARE(job->error(), int(Tenvo::ErrorHttpStatus));
    QCOMPARE(job->errorString(), QStringLiteral("HTTP 500 Internal Server Error"));
    QTRY_VERIFY(transport.jobs.at(0).isNull());
}

void tst_Errand::kill_data()
{
    QTest::addColumn<Errand::KillVerbosity>("verbosity");
    QTest::newRow("quietly") << Errand::Quietly;
    QTest::newRow("emit result") << Errand::EmitResult;
}

void tst_Errand::kill()
{
    QFETCH(Errand::KillVerbosity, verbosity);
    ScriptedTransport transport;
    // Two jobs run at once and the second, index 1 in transport.jobs, is killed, so the test also
    // shows that the first is left alone.
    scriptedPost(transport);
    ScriptedJob *job = scriptedPost(transport);
    QSignalSpy results(job, &Errand::result);
    QSignalSpy chunks(job, &Tenvo::TransferJob::data);
    int errorSeen = -1;
    QString textSeen;
    connect(job, &Errand::result, this, [&](Errand *from) {
        errorSeen = from->error();
        textSeen = from->errorString();
    });

    QVERIFY(job->kill(verbosity));
    job->deliver("late");
    job->finish();
    // The first kill() ends the job: chunks and finish() after it go nowhere, and a second kill()
    // returns false. The pointer is still valid here because no event loop has run.
    QVERIFY(!job->kill(verbosity));

    QCOMPARE(chunks.size(), 0);
    if (verbosity == Errand::EmitResult) {
        QCOMPARE(results.size(), 1);
        QCOMPARE(errorSeen, int(Errand::KilledError));
        QVERIFY(!textSeen.isEmpty());
    } else {
        QCOMPARE(results.size(), 0);
    }
    QCOMPARE(transport.kills.size(), 1);
    QCOMPARE(transport.kills.at(0).job, 1);
    QCOMPARE(transport.kills.at(0).verbosity, verbosity);
    QTRY_VERIFY(transport.jobs.at(1).isNull());
    QVERIFY(transport.jobs.at(0));
    transport.jobs.at(0)->kill();
}

void tst_Errand::killAfterResultDoesNothing()
{
    ScriptedTransport transport;
    ScriptedJob *job = scriptedPost(transport);
    QSignalSpy results(job, &Errand::result);
    job->finish();
    // A job with a result can no longer be killed: no second result is sent, the error stays 0 and
    // the transport records no kill. Both calls come before an event loop runs, while the pointer
    // is still valid.
    QVERIFY(!job->kill(Errand::EmitResult));
    QVERIFY(!job->kill(Errand::Quietly));
    QCOMPARE(results.size(), 1);
    QCOMPARE(job->error(), 0);
    QVERIFY(transport.kills.isEmpty());
    QTRY_VERIFY(transport.jobs.at(0).isNull());
}

void tst_Errand::metaDataLaterPairReplacesEarlier()
{
    ScriptedTransport transport;
    ScriptedJob *job = scriptedPost(transport);
    job->addMetaData(QStringLiteral("ConnectTimeout"), QStringLiteral("50"));
    job->addMetaData(QStringLiteral("UserAgent"), QStringLiteral("ua"));
    job->addMetaData(QStringLiteral("ConnectTimeout"), QStringLiteral("5"));

    // The map keeps the last value of a key, so 50 gives way to 5, while metaDataLog keeps the
    // three calls in order, repeats included.
    QCOMPARE(job->metaData(QStringLiteral("ConnectTimeout")), QStringLiteral("5"));
    QCOMPARE(job->metaData(QStringLiteral("missing")), QString());
    const QMap<QString, QString> expected {{QStringLiteral("ConnectTimeout"), QStringLiteral("5")},
                                           {QStringLiteral("UserAgent"), QStringLiteral("ua")}};
    QCOMPARE(job->allMetaData(), expected);
    const QList<QPair<QString, QString>> log {
        {QStringLiteral("ConnectTimeout"), QStringLiteral("50")},
        {QStringLiteral("UserAgent"), QStringLiteral("ua")},
        {QStringLiteral("ConnectTimeout"), QStringLiteral("5")}};
    QCOMPARE(job->metaDataLog, log);
    job->kill();
}

void tst_Errand::metaDataPairsThenMap_data()
{
    using Map = QMap<QString, QString>;
    QTest::addColumn<bool>("earlierPair");
    QTest::addColumn<Map>("then");

    const QString timeout = QStringLiteral("ConnectTimeout");
    const QString agent = QStringLiteral("UserAgent");
    // This map names both keys of the list in the test below, with other values, and adds
    // UserAgent. The second row leaves out content-type, which must then survive from the list as
    // text/xml.
    const Map all{{QStringLiteral("content-type"), QStringLiteral("text/plain")},
                  {timeout, QStringLiteral("7")},
                  {agent, QStringLiteral("ua")}};
    // Whether the map is taken as it is or built pair by pair, the outcome is the same.
    QTest::newRow("then names every key") << false << all;
    QTest::newRow("then lacks a key")
        << false << Map{{timeout, QStringLiteral("7")}, {agent, QStringLiteral("ua")}};
    QTest::newRow("a pair came before") << true << all;
}

void tst_Errand::metaDataPairsThenMap()
{
    using Map = QMap<QString, QString>;
    using Pair = QPair<QString, QString>;
    QFETCH(bool, earlierPair);
    QFETCH(Map, then);

    ScriptedTransport transport;
    ScriptedJob *job = scriptedPost(transport);
    const Pair earlier{QStringLiteral("Earlier"), QStringLiteral("e")};
    if (earlierPair)
        job->addMetaData(earlier.first, earlier.second);
    const QList<Pair> first{{QStringLiteral("content-type"), QStringLiteral("text/xml")},
                            {QStringLiteral("ConnectTimeout"), QStringLiteral("50")}};
    job->addMetaData(first, then);

    Map expected{{first[0].first, first[0].second}, {first[1].first, first[1].second}};
    QList<Pair> log = first;
    if (earlierPair) {
        expected.insert(earlier.first, earlier.second);
        log.prepend(earlier);
    }
    // QMap iterates in key order, and upper case sorts before lower case, so the full map adds
    // ConnectTimeout, UserAgent and content-type to the log in that order. With the earlier pair
    // the log has 1 + 2 + 3 = 6 entries for 4 keys.
    for (auto it = then.cbegin(); it != then.cend(); ++it) {
        expected.insert(it.key(), it.value());
        log.append({it.key(), it.value()});
    }
    QCOMPARE(job->allMetaData(), expected);
    QCOMPARE(job->metaDataLog, log);
    job->kill();
}

void tst_Errand::unusableUrlFailsFromTheEventLoop_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<int>("error");
    QTest::newRow("empty") << QUrl() << int(Tenvo::ErrorMalformedUrl);
    QTest::newRow("relative") << QUrl(QStringLiteral("rpc")) << int(Tenvo::ErrorMalformedUrl);
    QTest::newRow("no host") << QUrl(QStringLiteral("http:/rpc")) << int(Tenvo::ErrorMalformedUrl);
    QTest::newRow("unsupported") << QUrl(QStringLiteral("ftp://127.0.0.1/"))
                                 << int(Tenvo::ErrorUnsupportedProtocol);
}

void tst_Errand::unusableUrlFailsFromTheEventLoop()
{
    QFETCH(QUrl, url);
    QFETCH(int, error);
    // No ScriptedTransport exists here, so the job comes from the default backend. QPointer turns
    // null when the job is deleted, which the last check waits for.
    QPointer<Tenvo::TransferJob> job = Tenvo::http_post(url, QByteArray());
    QVERIFY(job);
    QSignalSpy results(job.data(), &Errand::result);
    // A result sent from within http_post() would come before the spy exists, and wait() would
    // then time out; the failure must arrive from the event loop, after the caller has connected.
    QCOMPARE(results.size(), 0);
    QVERIFY(results.wait(5000));
    QCOMPARE(results.size(), 1);
    QCOMPARE(job->error(), error);
    QVERIFY(!job->errorString().isEmpty());
    QTRY_VERIFY(job.isNull());
}

QTEST_GUILESS_MAIN(tst_Errand)
#include "tst_errand.moc"
