#pragma once

// What the streaming decoder may take, judged from the bytes before QXmlStreamReader runs.
// Internal to the streaming decoder.

#include <QByteArray>

namespace Ostrel {

// Whether the body may go to the streaming decoder: UTF-8 by its start and declaration,
// without a byte or character that the pre-parse check refuses, and without a tag of so
// many attributes that the reader, which parses a whole start tag at once in time
// quadratic in its attributes, would stall on it before the decoder could hand over.
bool mayStream(const QByteArray &body);

} // namespace Ostrel
