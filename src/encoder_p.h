#pragma once

// The XML-RPC encoder: the methodCall document of a call, and the markup of one value.
// Internal to the library; the query is its only user.

#include "codecoptions_p.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

namespace Ostrel {

// One step from a parameter down to a value inside it: an element of an array (counted
// from 1) or a member of a struct.
struct ValueStep
{
    int element = 0; // 0 for a member
    QString member;
};

// The first value of a call, in document order, that has no XML-RPC form.
struct Unsendable
{
    QString typeName; // as Qt names the type; empty when the method name cannot be sent
    int parameter = 0; // counted from 1
    QList<ValueStep> path; // from the parameter down to the value
};

// Encodes a whole methodCall document; empty bytes if any part of the call cannot be sent,
// and then *unsendable (if given) tells which. A warning for each value of a kind that
// XML-RPC cannot carry.
QByteArray composeCall(const QString &method, const QList<QVariant> &args,
                       const CodecOptions &options = CodecOptions(),
                       Unsendable *unsendable = nullptr);
// Encodes one value; empty bytes if it, or a value inside it, cannot be sent.
QByteArray marshal(const QVariant &value, const CodecOptions &options = CodecOptions());

} // namespace Ostrel
