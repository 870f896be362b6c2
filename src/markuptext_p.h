#pragma once

// The caller's text in the markup: UTF-8, with what XML would misread written otherwise.
// Internal to the encoder.

#include "markuppieces_p.h"

#include <QStringView>

namespace Ostrel {

enum class TextForm {
    // Inside a CDATA section: "]]>" splits the section, CR stands between two sections as
    // a character reference.
    Cdata,
    // Element content: "&", "<", ">" and CR as references.
    Escaped,
};

// Writes the text in UTF-8 in the given form. False if XML cannot carry one of its
// characters (a control character, U+FFFE, U+FFFF or an unpaired surrogate); the writer's
// cursor then stands anywhere after where it was.
bool writeText(MarkupWriter &writer, QStringView text, TextForm form);

// Writes every character of the text as a character reference ("&#32;").
void writeReferences(MarkupWriter &writer, QStringView text);

} // namespace Ostrel
