#pragma once

// Internal to the library.

#include "query.h"

#include <QByteArray>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <cstring>

namespace Ostrel {

// Connects one signal of each new query to the receiver a caller names by signature. A
// lookup of the signature over the receiver's meta-object costs more than the rest of the
// call, and callers name the same receiver call after call: so the method that a string
// connection found is remembered for the receiver, its class and the signature's text, and
// connected by its index the next time. The receiver itself is part of the key because a
// meta-object may be the object's own (as QML's are) and go with it: another one at the
// same address may have other methods. That skips only the argument checks, which the
// string connection passed for the same methods, and the sender's connectNotify(), which
// Query does not override. Anything else goes by the string, so Qt checks it and writes
// its own warnings.
class ReceiverConnector
{
public:
    explicit ReceiverConnector(const char *signal)
        : signal(signal), signalIndex(Query::staticMetaObject.indexOfSignal(signal + 1))
    { }

    void connect(Query *query, QObject *receiver, const char *method)
    {
        if (receiver && receiver == receiverObject && receiver->metaObject() == receiverClass
            && method && std::strcmp(receiverSignature.constData(), method) == 0) {
            QMetaObject::connect(query, signalIndex, receiver, receiverMethod);
            return;
        }
        if (QObject::connect(query, signal, receiver, method))
            remember(receiver, method);
    }

private:
    // Finds the method as the string connection did: normalised, most derived class
    // first, a signal for SIGNAL() and a slot for SLOT().
    void remember(QObject *receiver, const char *method)
    {
        const QMetaObject *meta = receiver->metaObject();
        const QByteArray signature = QMetaObject::normalizedSignature(method + 1);
        const int index = method[0] == '0' + QSIGNAL_CODE
            ? meta->indexOfSignal(signature.constData())
            : meta->indexOfSlot(signature.constData());
        if (index < 0)
            return;
        receiverObject = receiver;
        receiverClass = meta;
        receiverSignature = method;
        receiverMethod = index;
    }

    const char *const signal;
    const int signalIndex;
    QPointer<QObject> receiverObject;
    const QMetaObject *receiverClass = nullptr;
    QByteArray receiverSignature; // with its method code
    int receiverMethod = -1;
};

} // namespace Ostrel
