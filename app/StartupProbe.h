#pragma once

#include <QObject>

class QMessageBox;
class QWidget;

// Start-up instrumentation for tests and benchmarks, idle unless the
// environment variable VELORIN_STARTUP_PROBE is set. Then it reports on
// standard error the first paint of the main window (CLOCK_MONOTONIC, ns) and
// the window's build label, and the texts of a start-up message box, which it closes at once so that no one
// needs to be there to click it. With the value "exit" the launcher ends
// right after its first paint.
class StartupProbe : public QObject
{
public:
    StartupProbe();

    void watchFirstPaint(QWidget* window);
    void watchDialog(QMessageBox* box) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_enabled;
    bool m_exitAfterPaint;
    QWidget* m_window = nullptr;
};
