#pragma once

#include "foundation/core/TVexoLogFile.h"

#include <QString>
#include <QtGlobal>

// Writes Qt's warnings (the model reports refused devices and unusable folders through
// its logging categories) into the program's log file, and hands them on to the handler
// that was installed before. One instance at a time; its lifetime is the installation.
class ProgramMessageLog {
public:
    explicit ProgramMessageLog(const QString& fileName);
    ~ProgramMessageLog();
    ProgramMessageLog(const ProgramMessageLog&) = delete;
    ProgramMessageLog& operator=(const ProgramMessageLog&) = delete;

    // The program's log for today, beside the workers' logs; empty when there is no folder.
    static QString DefaultFileName();

    QString FileName() const { return m_log.FileName(); }

private:
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message);

    TVexoLogFile m_log;
    QtMessageHandler m_previous = nullptr;
};
