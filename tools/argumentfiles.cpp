#include "argumentfiles.h"

#include "texts.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Ostrel::Cli {
namespace {

FileContent unreadable(const QString &name, int error)
{
    return {QByteArray(),
            cliText("cannot read %1: %2").arg(name, QString::fromLocal8Bit(std::strerror(error)))};
}

FileContent readFrom(std::FILE *file, const QString &name)
{
    FileContent content;
    char chunk[65536];
    for (;;) {
        const size_t got = std::fread(chunk, 1, sizeof chunk, file);
        if (got == 0)
            break;
        if (content.bytes.size() + qint64(got) > MaxArgumentFileSize) {
            return {QByteArray(),
                    cliText("%1 is larger than 64 MiB, the most that one ARG may read").arg(name)};
        }
        content.bytes.append(chunk, int(got));
    }
    if (std::ferror(file))
        return unreadable(name, errno);
    return content;
}

} // namespace

QString argumentFileName(const QString &name)
{
    return name == QLatin1String("-") ? QStringLiteral("stdin") : name;
}

FileContent readArgumentFile(const QString &name)
{
    if (name == QLatin1String("-"))
        return readFrom(stdin, argumentFileName(name));
    std::FILE *file = std::fopen(QFile::encodeName(name).constData(), "rb");
    if (!file)
        return unreadable(name, errno);
    FileContent content = readFrom(file, name);
    std::fclose(file);
    return content;
}

bool isUtf8(const QByteArray &bytes)
{
    // Qt's decoder puts U+FFFD for every byte sequence that is not UTF-8.
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

} // namespace Ostrel::Cli
