#pragma once

#include "decoderules_p.h"

#include <QString>
#include <QVariant>

// A variant as text that names the type of every value, nested ones included, so that
// QCOMPARE on two dumps is strict (QVariant's own operator== converts between types:
// int 0 equals the string "0") and shows a readable difference when it fails.
// Date-times keep their time spec: local has no suffix, UTC "Z", an offset "+hh:mm".
QString variantDump(const QVariant &value);

// Everything of a decoded response that the query passes on, the parser's message and
// position included, as one line of text.
QString responseDump(const Ostrel::DecodedResponse &response);
