/*
 * Diverts Qt's process-wide message handler into a list while one object lives. Qt takes a plain
 * function as handler, so it reaches the object through a file-level pointer, and a mutex keeps
 * writers and readers of the list apart.
 */
#include "logcapture.h"

namespace {
LogCapture *current = nullptr;
} // namespace

LogCapture::LogCapture()
{
    Q_ASSERT_X(!current, "LogCapture", "only one capture at a time");
    // The pointer is set before the handler is installed, because handle() dereferences it on the
    // first message.
    current = this;
    m_previous = qInstallMessageHandler(&LogCapture::handle);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    current = nullptr;
}

QList<LogCapture::Message> LogCapture::messages() const
{
    const QMutexLocker lock(&m_mutex);
    return m_messages;
}

QStringList LogCapture::warnings(const QByteArray &category) const
{
    QStringList texts;
    for (const Message &message : messages()) {
        if (message.type == QtWarningMsg && message.category == category)
            texts.append(message.text);
    }
    return texts;
}

void LogCapture::clear()
{
    const QMutexLocker lock(&m_mutex);
    m_messages.clear();
}

void LogCapture::handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    const QMutexLocker lock(&current->m_mutex);
    current->m_messages.append(
        {QByteArray(context.category), type, text, QByteArray(context.file), context.line});
}
