#pragma once

// Internal to the library.

#include <QList>

namespace Ostrel {

class Query;
class PendingList;

// Tells @p query which list holds it, or none; the query leaves it by itself.
void setPendingList(Query *query, PendingList *list);

// The calls of a client that have not reported yet. A query leaves it as its outcome is
// emitted and when it is destroyed, however that happens, so the list never holds a
// query that is gone.
class PendingList
{
public:
    void add(Query *query)
    {
        queries.append(query);
        setPendingList(query, this);
    }
    // Called by the query as it leaves; mostly the first entry, as calls tend to end in
    // the order they began.
    void remove(Query *query) { queries.removeOne(query); }
    // Lets go of every query; none of them reports to this list any more.
    void detachAll()
    {
        for (Query *query : qAsConst(queries))
            setPendingList(query, nullptr);
        queries.clear();
    }
    const QList<Query *> &all() const { return queries; }

private:
    QList<Query *> queries;
};

} // namespace Ostrel
