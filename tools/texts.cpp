#include "texts.h"

#include "qtcompat_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTranslator>

#include <libintl.h>

namespace Ostrel::Cli {

namespace {

const char domain[] = "ostrel-call";

// Beside the program as installed, so that a tool installed to another prefix than the
// configured one finds its catalogues; else the configured folder.
QByteArray catalogueFolder()
{
    const QString installed
        = QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/')
                          + QStringLiteral(OSTREL_CLI_LOCALEDIR_FROM_BINDIR));
    return QFile::encodeName(QFileInfo(installed).isDir() ? installed
                                                          : QStringLiteral(OSTREL_CLI_LOCALEDIR));
}

} // namespace

void loadTranslations()
{
    bindtextdomain(domain, catalogueFolder().constData());
    // Whatever the locale's own charset, the texts reach us as UTF-8.
    bind_textdomain_codeset(domain, "UTF-8");
    auto *qt = new QTranslator(QCoreApplication::instance());
    if (qt->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"), qtTranslationsFolder()))
        QCoreApplication::installTranslator(qt);
}

QString cliText(const char *english)
{
    return QString::fromUtf8(dgettext(domain, english));
}

} // namespace Ostrel::Cli
