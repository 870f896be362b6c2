// The receivers that callers name by signature, over consecutive calls of one client against
// the shared HTTP server: whichever receiver, class and spelling each call names is the one
// that hears it, and each refused connection warns as Qt warns.

#include "client.h"
#include "httpserver.h"
#include "logcapture.h"
#include "query.h"

#include <QtTest>
#include <algorithm>

using Ostrel::Client;
using Ostrel::Query;

namespace {
const QByteArray answer
    = "<methodResponse><params><param><value><int>7</int></value></param></params>"
      "</methodResponse>";
const char *const faultSlot = "1onFault(int,QString,QVariant)";
} // namespace

// Writes what it heard into a log that all receivers of a test share.
class Receiver : public QObject
{
    Q_OBJECT
public:
    Receiver(const QString &name, QStringList *log) : name(name), log(log)
    {
        connect(this, &Receiver::relayed, this, [this] { hear(QStringLiteral("relayed")); });
    }

Q_SIGNALS:
    void relayed(const QList<QVariant> &values, const QVariant &id);

public Q_SLOTS:
    void onMessage(const QList<QVariant> &, const QVariant &) { hear(QStringLiteral("message")); }
    void onValues(const QList<QVariant> &) { hear(QStringLiteral("values")); }
    void onFault(int, const QString &, const QVariant &) { hear(QStringLiteral("fault")); }

protected:
    void hear(const QString &what) { log->append(name + QLatin1Char(':') + what); }

private:
    const QString name;
    QStringList *const log;
};

// Hides the base class's slot with one of its own under the same signature.
class DerivedReceiver : public Receiver
{
    Q_OBJECT
public:
    using Receiver::Receiver;

public Q_SLOTS:
    void onMessage(const QList<QVariant> &, const QVariant &) { hear(QStringLiteral("override")); }
};

struct Call
{
    QString receiver; // "base", "other", "derived", or empty for none
    QByteArray slot; // null for none
};
Q_DECLARE_METATYPE(Call)

class tst_Receivers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void consecutiveCalls_data();
    void consecutiveCalls();
    void slotTextRewrittenInPlace();

private:
    // Makes the call and waits until the client has disposed of its query.
    void callAndWait(const Call &call);

    HttpServer server;
    QStringList log;
    QHash<QString, Receiver *> receivers;
    Client *client = nullptr;
};

void tst_Receivers::init()
{
    server.defaultResponse = HttpServer::Response::ok(answer);
    log.clear();
    receivers = {{QStringLiteral("base"), new Receiver(QStringLiteral("base"), &log)},
                 {QStringLiteral("other"), new Receiver(QStringLiteral("other"), &log)},
                 {QStringLiteral("derived"), new DerivedReceiver(QStringLiteral("derived"), &log)}};
    client = new Client(server.url());
}

void tst_Receivers::cleanup()
{
    delete client;
    qDeleteAll(receivers);
    receivers.clear();
}

void tst_Receivers::callAndWait(const Call &call)
{
    Receiver *receiver = receivers.value(call.receiver);
    client->call(QStringLiteral("any"), 1, receiver, call.slot.constData(), receiver, faultSlot);
    QTRY_VERIFY(client->findChildren<Query *>().isEmpty());
}

void tst_Receivers::consecutiveCalls_data()
{
    QTest::addColumn<Call>("first");
    QTest::addColumn<Call>("second");
    QTest::addColumn<QStringList>("heard");
    QTest::addColumn<int>("connectWarnings"); // a call without receiver warns for both signals

    const QString base = QStringLiteral("base");
    const QString other = QStringLiteral("other");
    const QString derived = QStringLiteral("derived");
    const QByteArray onMessage = "1onMessage(QList<QVariant>,QVariant)";
    const QByteArray missing = "1nothing(QList<QVariant>,QVariant)";
    auto heard = [](const char *first, const char *second) {
        return QStringList{QLatin1String(first), QLatin1String(second)};
    };

    QTest::newRow("same slot") << Call{base, onMessage} << Call{base, onMessage}
                               << heard("base:message", "base:message") << 0;
    QTest::newRow("spelt with spaces and const refs")
        << Call{base, "1onMessage( const QList<QVariant> & , const QVariant & )"}
        << Call{base, "1onMessage(QList<QVariant> ,QVariant )"}
        << heard("base:message", "base:message") << 0;
    QTest::newRow("leading arguments only")
        << Call{base, "1onValues(QList<QVariant>)"} << Call{base, "1onValues(QList<QVariant>)"}
        << heard("base:values", "base:values") << 0;
    QTest::newRow("signal relayed") << Call{base, "2relayed(QList<QVariant>,QVariant)"}
                                    << Call{base, "2relayed(QList<QVariant>,QVariant)"}
                                    << heard("base:relayed", "base:relayed") << 0;
    QTest::newRow("another receiver of the class")
        << Call{base, onMessage} << Call{other, onMessage} << heard("base:message", "other:message")
        << 0;
    QTest::newRow("derived class after base") << Call{base, onMessage} << Call{derived, onMessage}
                                              << heard("base:message", "derived:override") << 0;
    QTest::newRow("base class after derived") << Call{derived, onMessage} << Call{base, onMessage}
                                              << heard("derived:override", "base:message") << 0;
    QTest::newRow("another slot") << Call{base, onMessage}
                                  << Call{base, "1onValues(QList<QVariant>)"}
                                  << heard("base:message", "base:values") << 0;
    QTest::newRow("missing slot, twice")
        << Call{base, missing} << Call{base, missing} << QStringList() << 2;
    QTest::newRow("missing slot after a found one")
        << Call{base, onMessage} << Call{base, missing}
        << QStringList{QStringLiteral("base:message")} << 1;
    QTest::newRow("a slot's name as a signal")
        << Call{base, onMessage} << Call{base, "2onMessage(QList<QVariant>,QVariant)"}
        << QStringList{QStringLiteral("base:message")} << 1;
    QTest::newRow("no receiver after a found one")
        << Call{base, onMessage} << Call{QString(), onMessage}
        << QStringList{QStringLiteral("base:message")} << 2;
    QTest::newRow("no slot after a found one") << Call{base, onMessage} << Call{base, QByteArray()}
                                               << QStringList{QStringLiteral("base:message")} << 1;
    QTest::newRow("found after no receiver") << Call{QString(), onMessage} << Call{base, onMessage}
                                             << QStringList{QStringLiteral("base:message")} << 2;
}

void tst_Receivers::consecutiveCalls()
{
    QFETCH(Call, first);
    QFETCH(Call, second);
    QFETCH(QStringList, heard);
    QFETCH(int, connectWarnings);

    const LogCapture capture;
    callAndWait(first);
    callAndWait(second);
    QCOMPARE(log, heard);
    // Qt 6 writes them in a category of its own.
    const auto messages = capture.messages();
    const auto warnings = std::count_if(messages.cbegin(), messages.cend(), [](const auto &m) {
        return m.type == QtWarningMsg && m.text.startsWith(QLatin1String("QObject::connect: "));
    });
    QCOMPARE(int(warnings), connectWarnings);
}

// A caller may build its signatures in one buffer: the text counts, not where it lies.
void tst_Receivers::slotTextRewrittenInPlace()
{
    QByteArray buffer("1onMessage(QList<QVariant>,QVariant)");
    Receiver *base = receivers.value(QStringLiteral("base"));
    char *const slot = buffer.data();
    client->call(QStringLiteral("any"), 1, base, slot, base, faultSlot);
    qstrcpy(slot, "1onValues(QList<QVariant>)");
    client->call(QStringLiteral("any"), 1, base, slot, base, faultSlot);
    QTRY_COMPARE(log.size(), 2);
    log.sort();
    QCOMPARE(log, QStringList({QStringLiteral("base:message"), QStringLiteral("base:values")}));
}

QTEST_GUILESS_MAIN(tst_Receivers)
#include "tst_receivers.moc"
