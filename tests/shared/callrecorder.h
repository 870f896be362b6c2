#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <functional>

namespace Ostrel {
class Client;
class Query;
} // namespace Ostrel

// Receives the outcomes of calls, in order, as an application's receivers would.
class CallRecorder : public QObject
{
    Q_OBJECT
public:
    struct Outcome
    {
        enum Kind { Message, Fault, Finished };
        explicit Outcome(Kind kind = Finished) : kind(kind) { }
        Kind kind;
        QVariantList values;
        int code = 0;
        QString text;
        QVariant id;
        Ostrel::Query *query = nullptr; // finished() only
    };

    // The receivers in the string form that Client::call takes.
    static inline const char *const messageSlot = "1message(QList<QVariant>,QVariant)";
    static inline const char *const faultSlot = "1fault(int,QString,QVariant)";

    // Connects message(), fault() and finished() of a query made by hand.
    void watch(Ostrel::Query *query);

    QList<Outcome> outcomes;
    // Runs inside each receiver, after the outcome was recorded.
    std::function<void(const Outcome &)> onOutcome;

    int count(Outcome::Kind kind) const;
    // Lets the event loop run until n outcomes have been recorded, or 20 s pass.
    bool waitFor(int n);

    // Calls method with no arguments through client and waits for the first outcome; a
    // Finished outcome if none came within 20 s.
    static Outcome callAndWait(Ostrel::Client *client,
                               const QString &method = QStringLiteral("any"));

public Q_SLOTS:
    void message(const QList<QVariant> &values, const QVariant &id);
    void fault(int code, const QString &text, const QVariant &id);
    void finished(Ostrel::Query *query);

private:
    void record(Outcome outcome);
};
