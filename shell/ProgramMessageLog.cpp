/*
 * Sends Qt's messages through a static handler that finds the live object in an atomic global.
 * Warnings and worse are written to its log file, and each message then goes on to the previous
 * handler or to stderr.
 */
#include "shell/ProgramMessageLog.h"

#include "foundation/core/TNewTools.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<ProgramMessageLog*> g_current{nullptr};

int LevelOf(QtMsgType type)
{
    switch (type) {
    case QtWarningMsg: return LogLevel::Warning;
    case QtCriticalMsg: return LogLevel::Error;
    case QtFatalMsg: return LogLevel::Exception;
    default: return -1; // debug and info stay out of the file
    }
}

} // namespace

ProgramMessageLog::ProgramMessageLog(const QString& fileName)
    : m_log(fileName, true)
{
    // Set before the handler is installed, so that the first message already finds the object.
    g_current.store(this);
    m_previous = qInstallMessageHandler(&ProgramMessageLog::Handle);
}

ProgramMessageLog::~ProgramMessageLog()
{
    // Taken back in reverse order: the previous handler is in place before the pointer is cleared.
    qInstallMessageHandler(m_previous);
    g_current.store(nullptr);
}

QString ProgramMessageLog::DefaultFileName()
{
    return TNewTools().GetThreadLogFileName(QStringLiteral("Tervan"));
}

void ProgramMessageLog::Handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    ProgramMessageLog* self = g_current.load();
    const int level = LevelOf(type);
    if (self && level >= 0) {
        // Qt names the category of plain qWarning calls "default"; such entries get an empty
        // sender.
        const QString sender = context.category && std::strcmp(context.category, "default") != 0
            ? QString::fromLatin1(context.category)
            : QString();
        self->m_log.WriteLogEntry(sender, message, level);
    }
    // Not bound to the level: debug and info messages skip the file but are still passed on.
    if (self && self->m_previous)
        self->m_previous(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qUtf8Printable(qFormatLogMessage(type, context, message)));
}
