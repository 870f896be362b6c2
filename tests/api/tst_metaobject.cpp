// The meta-object facts that callers and string-based connections rely on.

#include "client.h"
#include "qtcompat_p.h"
#include "query.h"

#include <QtTest>

using Ostrel::Client;
using Ostrel::Query;

class tst_MetaObject : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void classNames();
    void clientSlots();
    void queryMethods();
    void queryPointerMetaType();
    void metacast();
};

void tst_MetaObject::classNames()
{
    QCOMPARE(QByteArray(Client::staticMetaObject.className()), QByteArray("Ostrel::Client"));
    QCOMPARE(QByteArray(Query::staticMetaObject.className()), QByteArray("Ostrel::Query"));
    QCOMPARE(Client::staticMetaObject.superClass(), &QObject::staticMetaObject);
    QCOMPARE(Query::staticMetaObject.superClass(), &QObject::staticMetaObject);
}

void tst_MetaObject::clientSlots()
{
    const QMetaObject &mo = Client::staticMetaObject;
    // The order is part of the check: it must match the order of the overloads in the meta-object,
    // as the lists are compared element by element.
    const QByteArrayList kinds = {"QVariantList", "QVariant",   "int",       "bool",       "double",
                                  "QString",      "QByteArray", "QDateTime", "QStringList"};
    QStringList expected;
    for (const QByteArray &kind : kinds) {
        // The parenthesis stays open because each kind has two entries. A slot with a default
        // argument is listed once with it and once without, so the nine kinds give 18 signatures.
        const QByteArray head
            = "call(QString," + kind + ",QObject*,const char*,QObject*,const char*";
        expected << QString::fromLatin1(head + ",QVariant)") << QString::fromLatin1(head + ")");
    }
    // The argument type stands without its namespace. String-based connections compare text, so
    // qualifying it in the declaration would break them.
    expected << QStringLiteral("queryFinished(Query*)");

    QStringList actual;
    // Starting at methodOffset() leaves out what QObject contributes. Any added signal, slot or
    // invokable method makes the lists differ.
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) {
        const QMetaMethod method = mo.method(i);
        QCOMPARE(method.methodType(), QMetaMethod::Slot);
        actual << QString::fromLatin1(method.methodSignature());
    }
    QCOMPARE(actual, expected);
    QCOMPARE(mo.propertyCount() - mo.propertyOffset(), 0);
    QCOMPARE(mo.enumeratorCount() - mo.enumeratorOffset(), 0);

    const QMetaMethod listCall = mo.method(mo.methodOffset());
    QCOMPARE(listCall.access(), QMetaMethod::Public);
    QCOMPARE(
        listCall.parameterNames(),
        QByteArrayList({"method", "args", "msgObj", "messageSlot", "faultObj", "faultSlot", "id"}));
    // Entries 0 and 1 are the two forms of the list overload, so offset 2 is the first one taking
    // a single QVariant, where the name changes from "args" to "arg".
    QCOMPARE(mo.method(mo.methodOffset() + 2).parameterNames().at(1), QByteArray("arg"));
    const QMetaMethod finished = mo.method(mo.methodCount() - 1);
    QCOMPARE(finished.access(), QMetaMethod::Private);
    // A parameter declared without a name is reported as an empty byte array, not left out.
    QCOMPARE(finished.parameterNames(), QByteArrayList({QByteArray()}));
}

void tst_MetaObject::queryMethods()
{
    const QMetaObject &mo = Query::staticMetaObject;
    struct Expected
    {
        const char *signature;
        QMetaMethod::MethodType type;
        QMetaMethod::Access access;
        QByteArrayList names;
    };
    // In meta-object order, which puts signals before slots. The access column also pins which
    // slots are private.
    const QList<Expected> expected = {
        {"message(QVariantList,QVariant)",
         QMetaMethod::Signal,
         QMetaMethod::Public,
         {"result", "id"}},
        {"fault(int,QString,QVariant)",
         QMetaMethod::Signal,
         QMetaMethod::Public,
         {"errCode", "errString", "id"}},
        {"finished(Query*)", QMetaMethod::Signal, QMetaMethod::Public, {"query"}},
        {"call(QUrl,QString,QVariantList,QMap<QString,QString>)",
         QMetaMethod::Slot,
         QMetaMethod::Public,
         {"server", "method", "args", "jobMetaData"}},
        {"slotData(Tenvo::Job*,QByteArray)",
         QMetaMethod::Slot,
         QMetaMethod::Private,
         {QByteArray(), QByteArray()}},
        {"slotResult(Errand*)", QMetaMethod::Slot, QMetaMethod::Private, {QByteArray()}},
    };
    // Compared before the loop, so that each index below is valid in both lists.
    QCOMPARE(mo.methodCount() - mo.methodOffset(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const QMetaMethod method = mo.method(mo.methodOffset() + i);
        QCOMPARE(method.methodSignature(), QByteArray(expected[i].signature));
        QCOMPARE(method.methodType(), expected[i].type);
        QCOMPARE(method.access(), expected[i].access);
        QCOMPARE(method.parameterNames(), expected[i].names);
    }
    // The connection strings the client uses resolve against these signatures.
    QVERIFY(mo.indexOfSignal(QMetaObject::normalizedSignature("message(QList<QVariant>, QVariant)"))
            >= 0);
    // Normalizing removes the space before the asterisk. A signature that does not match gives -1.
    QVERIFY(mo.indexOfSignal(QMetaObject::normalizedSignature("finished(Query *)")) >= 0);
}

void tst_MetaObject::queryPointerMetaType()
{
    // A queued connection needs the finished() argument's type; it is registered on demand
    // under the qualified class name.
    QObject parent;
    // The query never makes a call; it only serves as the sender and is deleted with its parent.
    Query *query = Query::create(QVariant(), &parent);
    QObject receiver;
    QList<QObject *> received;
    connect(
        query, &Query::finished, &receiver, [&](Query *q) { received << q; }, Qt::QueuedConnection);
    // Emits the signal by name, so no transfer is needed. The direct invocation returns after
    // queuing the delivery, which takes place once QTRY_COMPARE processes events.
    QMetaObject::invokeMethod(query, "finished", Qt::DirectConnection, Q_ARG(Query *, query));
    QTRY_COMPARE(received.size(), 1);
    QCOMPARE(received.first(), query);
    // The signal's signature says "Query*", yet the lookup must succeed under the qualified name
    // and lead back to the class's meta-object.
    const int typeId = Ostrel::metaTypeIdOf("Ostrel::Query*");
    QVERIFY(typeId != QMetaType::UnknownType);
    QCOMPARE(Ostrel::metaObjectOfType(typeId), &Query::staticMetaObject);
}

void tst_MetaObject::metacast()
{
    Client client;
    QCOMPARE(client.qt_metacast("Ostrel::Client"), static_cast<void *>(&client));
    // The lookup compares whole names, so the class name without its namespace finds nothing.
    QCOMPARE(client.qt_metacast("Client"), nullptr);
    // The inner cast gives the address of the QObject base, which is what a cast by that name must
    // return.
    QCOMPARE(client.qt_metacast("QObject"), static_cast<void *>(static_cast<QObject *>(&client)));
    QObject parent;
    Query *query = Query::create(QVariant(), &parent);
    QCOMPARE(query->qt_metacast("Ostrel::Query"), static_cast<void *>(query));
    QCOMPARE(query->qt_metacast("Ostrel::Client"), nullptr);
    QCOMPARE(qobject_cast<Query *>(static_cast<QObject *>(query)), query);
}

QTEST_GUILESS_MAIN(tst_MetaObject)
#include "tst_metaobject.moc"
