/*
 * Collects the outcomes of asynchronous calls so that a test can wait for them and check them in
 * order. The three receivers each build an Outcome with the fields of their kind and hand it to
 * record(), while waitFor() watches the list grow.
 */
#include "callrecorder.h"

#include "client.h"
#include "query.h"

#include <QTest>
#include <algorithm>

void CallRecorder::watch(Ostrel::Query *query)
{
    connect(query, &Ostrel::Query::message, this, &CallRecorder::message);
    connect(query, &Ostrel::Query::fault, this, &CallRecorder::fault);
    connect(query, &Ostrel::Query::finished, this, &CallRecorder::finished);
}

CallRecorder::Outcome CallRecorder::callAndWait(Ostrel::Client *client, const QString &method)
{
    CallRecorder recorder;
    client->call(method, QVariantList(), &recorder, messageSlot, &recorder, faultSlot);
    if (!recorder.waitFor(1))
        return Outcome();
    return recorder.outcomes.constFirst();
}

int CallRecorder::count(Outcome::Kind kind) const
{
    return int(std::count_if(outcomes.cbegin(), outcomes.cend(),
                             [kind](const Outcome &o) { return o.kind == kind; }));
}

bool CallRecorder::waitFor(int n)
{
    // Compares with >= because several outcomes can arrive in one pass of the event loop.
    return QTest::qWaitFor([&] { return outcomes.size() >= n; }, 20000);
}

void CallRecorder::message(const QList<QVariant> &values, const QVariant &id)
{
    Outcome o(Outcome::Message);
    o.values = values;
    o.id = id;
    record(o);
}

void CallRecorder::fault(int code, const QString &text, const QVariant &id)
{
    Outcome o(Outcome::Fault);
    o.code = code;
    o.text = text;
    o.id = id;
    record(o);
}

void CallRecorder::finished(Ostrel::Query *query)
{
    Outcome o(Outcome::Finished);
    o.query = query;
    record(o);
}

void CallRecorder::record(Outcome outcome)
{
    // Appends first, so that onOutcome already finds this outcome in the list and in count().
    outcomes.append(outcome);
    if (onOutcome)
        onOutcome(outcome);
}
