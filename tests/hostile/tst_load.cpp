// Many calls against a real local server: every call in flight ends in exactly one outcome
// with its own id, and a long run of calls keeps the memory flat.
//
// CI runs reduced sizes; OSTREL_LOAD_FULL=1 selects the full ones (1,000 calls in flight,
// 100,000 sequential calls).

#include "client.h"
#include "processmemory.h"
#include "query.h"
#include "xmlrpcpeer.h"

#include <QtTest>

#include <functional>

#include <sys/resource.h>

namespace {

bool fullSize()
{
    return qEnvironmentVariableIntValue("OSTREL_LOAD_FULL") == 1;
}

// Room for a socket per call in flight, here and in the server process it starts.
void raiseOpenFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

constexpr bool sanitized =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
    __has_feature(address_sanitizer);
#else
    false;
#endif

} // namespace

// Hands every returned value list to onValues with its id, and records every fault.
// Waiting on its signal done() runs the event loop at full speed (QTRY_* polls it with
// pauses of 10 ms).
class Receiver : public QObject
{
    Q_OBJECT
public:
    std::function<void(int id, const QVariantList &values)> onValues;
    QStringList faults;

Q_SIGNALS:
    void done();

public Q_SLOTS:
    void onMessage(const QList<QVariant> &result, const QVariant &id)
    {
        onValues(id.toInt(), result);
    }

    void onFault(int code, const QString &text, const QVariant &id)
    {
        faults.append(QStringLiteral("call %1: %2 %3").arg(id.toInt()).arg(code).arg(text));
        Q_EMIT done();
    }
};

class tst_Load : public QObject
{
    Q_OBJECT
private:
    void echo(Ostrel::Client &client, Receiver &receiver, int id)
    {
        client.call(QStringLiteral("echo"), id, &receiver,
                    SLOT(onMessage(QList<QVariant>, QVariant)), &receiver,
                    SLOT(onFault(int, QString, QVariant)), id);
    }

private Q_SLOTS:
    void initTestCase() { raiseOpenFileLimit(); }

    void callsInFlight()
    {
        const int calls = fullSize() ? 1000 : 200;
        XmlRpcPeer peer;
        QVERIFY(peer.start());
        Ostrel::Client client(peer.url());
        Receiver receiver;
        QHash<int, QList<QVariantList>> outcomes;
        receiver.onValues
            = [&](int id, const QVariantList &values) { outcomes[id].append(values); };
        for (int id = 0; id < calls; ++id)
            echo(client, receiver, id);
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size() + receiver.faults.size(), calls, 240000);
        // Once every query is gone, no further outcome can come.
        QTRY_VERIFY(client.findChildren<Ostrel::Query *>().isEmpty());

        QCOMPARE(receiver.faults, QStringList());
        for (int id = 0; id < calls; ++id)
            QCOMPARE(outcomes.value(id), QList<QVariantList>{QVariantList{QVariantList{id}}});
    }

    void sequentialCallsKeepMemoryFlat()
    {
        const int calls = fullSize() ? 100000 : 5000;
        const int warmUp = calls / 20;
        XmlRpcPeer peer;
        QVERIFY(peer.start());
        Ostrel::Client client(peer.url());
        Receiver receiver;
        // Each outcome must be the one of the call just made; the next call starts from it.
        int expected = 0;
        QStringList wrong;
        qint64 residentAtStart = 0;
        receiver.onValues = [&](int id, const QVariantList &values) {
            if (id != expected || values != QVariantList{QVariantList{id}})
                wrong.append(QStringLiteral("call %1 answered as %2").arg(expected).arg(id));
            if (++expected == warmUp)
                residentAtStart = processStatusKiB("VmRSS");
            if (expected < calls)
                echo(client, receiver, expected);
            else
                Q_EMIT receiver.done();
        };
        QSignalSpy done(&receiver, &Receiver::done);
        echo(client, receiver, 0);
        QVERIFY(done.wait(280000));
        QTRY_VERIFY(client.findChildren<Ostrel::Query *>().isEmpty());
        const qint64 residentAtEnd = processStatusKiB("VmRSS");

        QCOMPARE(receiver.faults, QStringList());
        QCOMPARE(wrong, QStringList());
        qInfo("%d calls: resident %lld KiB after %d calls, %lld KiB at the end", calls,
              residentAtStart, warmUp, residentAtEnd);
        // Under AddressSanitizer freed memory sits in quarantine; LeakSanitizer checks there.
        // The limit is relative to the process's own size after the warm-up, which differs
        // with the machine's libraries and allocator.
        if (!sanitized)
            QVERIFY2(residentAtEnd - residentAtStart < residentAtStart / 8,
                     "memory grows with every call");
    }
};

QTEST_GUILESS_MAIN(tst_Load)
#include "tst_load.moc"
