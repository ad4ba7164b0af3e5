#pragma once
#include <QtGlobal>
#include <cstdio>

// Command-line tools print their own one-line messages; the toolkit's chatter stays out.
inline void KeepOnlySeriousToolkitMessages()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
        if (type == QtFatalMsg || type == QtCriticalMsg)
            std::fprintf(stderr, "%s\n", msg.toLocal8Bit().constData());
    });
}
