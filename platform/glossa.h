#pragma once

// Glossa: translated texts through gettext. It promises the English text wherever a
// catalogue has no translation, the values put into the translation's placeholders in a
// single pass (so a value holding "%2" stays as it is), and each domain bound to its
// catalogue folder once. Its limits: each toString() takes a process-wide mutex to check
// that binding, so it is safe from any thread but not free, and the language is gettext's
// choice from the process's locale, not a per-call one.

#include <QByteArray>
#include <QChar>
#include <QList>
#include <QString>

// A translatable message: an English text looked up in a gettext domain's catalogue,
// with numbered placeholders (%1, %2, ...) filled in order.
class Glossa
{
public:
    Glossa(const char *domain, const char *text);

    // Fills the lowest-numbered open placeholder.
    Glossa subs(const QString &value, int fieldWidth = 0, QChar fill = QLatin1Char(' ')) const;
    Glossa subs(int value, int fieldWidth = 0, int base = 10, QChar fill = QLatin1Char(' ')) const;

    // The message in the user's language (the English text where there is no translation),
    // with the placeholders filled.
    QString toString() const;

private:
    const char *m_domain;
    const char *m_text;
    QList<QString> m_arguments;
};

Glossa glossd(const char *domain, const char *text);

// The domain of the texts that the library and its transport show to users; po/ holds its
// catalogues.
inline constexpr char ostrelTextDomain[] = OSTREL_TEXT_DOMAIN;

// Where the catalogues of a domain are looked up; by default the installed locale folder.
void setGlossaCatalogueFolder(const char *domain, const QByteArray &folder);
