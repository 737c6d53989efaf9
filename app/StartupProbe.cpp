#include "StartupProbe.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>

StartupProbe::StartupProbe()
    : m_enabled(qEnvironmentVariableIsSet("VELORIN_STARTUP_PROBE")),
      m_exitAfterPaint(qgetenv("VELORIN_STARTUP_PROBE") == "exit")
{
}

void StartupProbe::watchFirstPaint(QWidget* window)
{
    if (!m_enabled)
        return;
    m_window = window;
    qApp->installEventFilter(this);
}

void StartupProbe::watchDialog(QMessageBox* box) const
{
    if (!m_enabled)
        return;
    std::fprintf(stderr, "velorin-probe: dialog %s | %s\n", qPrintable(box->text()),
                 qPrintable(box->informativeText()));
    std::fflush(stderr);
    QTimer::singleShot(0, box, [box] { box->done(QMessageBox::Ok); });
}

bool StartupProbe::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Paint && m_window && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == m_window)
    {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::fprintf(stderr, "velorin-probe: first-paint %lld\n",
                     static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        // what the window says about the install, as a user reads it
        if (const auto* label = m_window->findChild<QLabel*>(QStringLiteral("BuildVersionLabel")))
            std::fprintf(stderr, "velorin-probe: build-label %s\n", qPrintable(label->text()));
        std::fflush(stderr);
        qApp->removeEventFilter(this);
        m_window = nullptr;
        if (m_exitAfterPaint)
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }
    return QObject::eventFilter(watched, event);
}
