#pragma once

// The texts that ostrel-call shows, in the user's language: its own from the gettext
// domain "ostrel-call" (tools/po/), QCommandLineParser's from Qt's own catalogue. The
// library translates its fault texts itself, from a domain of its own.

#include <QString>

namespace Ostrel::Cli {

// Binds the tool's domain to the catalogues where they lie from the program as installed,
// and installs Qt's catalogue for the user's language. Once, after the QCoreApplication
// is made.
void loadTranslations();

// english in the user's language, or itself where the catalogue has no translation; its
// placeholders %1, %2... are filled with QString::arg().
QString cliText(const char *english);

} // namespace Ostrel::Cli
