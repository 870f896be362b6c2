#pragma once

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

// Where the catalogues of a domain are looked up; by default the installed locale folder.
void setGlossaCatalogueFolder(const char *domain, const QByteArray &folder);
