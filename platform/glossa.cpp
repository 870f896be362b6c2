#include "glossa.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QVector>

#include <algorithm>
#include <dlfcn.h>
#include <libintl.h>

namespace {

QMutex &bindingMutex()
{
    static QMutex mutex;
    return mutex;
}

// Domains already bound to their catalogue folder; guarded by bindingMutex().
QSet<QByteArray> &boundDomains()
{
    static QSet<QByteArray> domains;
    return domains;
}

void bindDomain(const char *domain, const char *folder)
{
    bindtextdomain(domain, folder);
    // Whatever the locale's own charset, the catalogue texts reach us as UTF-8.
    bind_textdomain_codeset(domain, "UTF-8");
    boundDomains().insert(QByteArray(domain));
}

// The locale folder where it lies from the library's own file as installed, so that a
// library installed to another prefix than the configured one still finds its catalogues;
// else (in the build tree, say) the configured folder.
QByteArray installedCatalogueFolder()
{
    static const char anchor = 0; // an address inside the library
    Dl_info info;
    if (dladdr(&anchor, &info) && info.dli_fname) {
        const QString libraryFolder = QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
        const QString folder = QDir::cleanPath(libraryFolder + QLatin1Char('/')
                                               + QStringLiteral(OSTREL_LOCALEDIR_FROM_LIBDIR));
        if (QFileInfo(folder).isDir())
            return QFile::encodeName(folder);
    }
    return QByteArrayLiteral(OSTREL_LOCALEDIR);
}

QString translate(const char *domain, const char *text)
{
    // gettext answers the empty text with the catalogue's header.
    if (!*text)
        return QString();
    {
        const QMutexLocker lock(&bindingMutex());
        if (!boundDomains().contains(QByteArray(domain)))
            bindDomain(domain, installedCatalogueFolder().constData());
    }
    // Returns the text itself when the catalogue has no translation.
    return QString::fromUtf8(dgettext(domain, text));
}

struct Placeholder
{
    int position;
    int length;
    int number;
};

int asciiDigit(const QString &text, int position)
{
    if (position >= text.size())
        return -1;
    const char16_t c = text.at(position).unicode();
    return c >= u'0' && c <= u'9' ? c - u'0' : -1;
}

// The placeholders %1 to %99 of a text, in the order they stand.
QVector<Placeholder> placeholdersOf(const QString &text)
{
    QVector<Placeholder> found;
    for (int i = text.indexOf(QLatin1Char('%')); i >= 0;
         i = text.indexOf(QLatin1Char('%'), i + 1)) {
        int number = asciiDigit(text, i + 1);
        if (number < 0)
            continue;
        int length = 2;
        if (const int second = asciiDigit(text, i + 2); second >= 0) {
            number = number * 10 + second;
            ++length;
        }
        if (number > 0)
            found.append({i, length, number});
        i += length - 1;
    }
    return found;
}

// Ascending, without repetitions: the order in which subs() fills the placeholders.
QVector<int> numbersOf(const QVector<Placeholder> &placeholders)
{
    QVector<int> numbers;
    for (const Placeholder &placeholder : placeholders)
        numbers.append(placeholder.number);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

} // namespace

Glossa::Glossa(const char *domain, const char *text) : m_domain(domain), m_text(text) { }

Glossa Glossa::subs(const QString &value, int fieldWidth, QChar fill) const
{
    Glossa filled(*this);
    filled.m_arguments.append(QStringLiteral("%1").arg(value, fieldWidth, fill));
    return filled;
}

Glossa Glossa::subs(int value, int fieldWidth, int base, QChar fill) const
{
    Glossa filled(*this);
    filled.m_arguments.append(QStringLiteral("%1").arg(value, fieldWidth, base, fill));
    return filled;
}

QString Glossa::toString() const
{
    // The values belong to the English text's placeholders in ascending order; a
    // translation may place them differently, or leave one out.
    const QVector<int> numbers = numbersOf(placeholdersOf(QString::fromUtf8(m_text)));
    const int filledCount = std::min(int(numbers.size()), int(m_arguments.size()));

    // One pass over the translation, so that a value holding "%2" stays as it is.
    const QString translated = translate(m_domain, m_text);
    QString rendered;
    int done = 0;
    for (const Placeholder &placeholder : placeholdersOf(translated)) {
        const int index
            = int(std::find(numbers.begin(), numbers.begin() + filledCount, placeholder.number)
                  - numbers.begin());
        if (index == filledCount)
            continue; // open placeholders stay in the text
        rendered += QStringView(translated).mid(done, placeholder.position - done);
        rendered += m_arguments.at(index);
        done = placeholder.position + placeholder.length;
    }
    rendered += QStringView(translated).mid(done);
    return rendered;
}

Glossa glossd(const char *domain, const char *text)
{
    return Glossa(domain, text);
}

void setGlossaCatalogueFolder(const char *domain, const QByteArray &folder)
{
    const QMutexLocker lock(&bindingMutex());
    bindDomain(domain, folder.constData());
}
