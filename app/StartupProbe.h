#pragma once

#include <QObject>
#include <QSet>

class QMessageBox;
class QPlainTextEdit;
class QWebView;
class QWidget;

// Instrumentation for tests, benchmarks and the scripted walk-through, idle
// unless the environment variable VELORIN_STARTUP_PROBE is set. Then it
// reports on standard error, one "velorin-probe:" line each:
// - the first paint of the main window (CLOCK_MONOTONIC, ns) and the window's
//   build label;
// - the texts of a start-up message box, which it closes at once so that no one
//   needs to be there to click it.
// With the value "exit" the launcher ends right after its first paint.
//
// With the value "watch" it also reports what a script driving the window
// with real input needs to find its way and to check what the user sees:
// - "window" and "widget" lines, in screen coordinates, for each window as it
//   is shown and again when a tab page is shown (named widgets, and every
//   button, label and text box with its text);
// - "tab" lines with each tab's place on its tab bar;
// - "text" lines with each line a text box gains;
// - "page", "page-text" and "link" lines when a web view has loaded a page,
//   with the page's text and the place of each link on the screen.
class StartupProbe : public QObject
{
public:
    StartupProbe();

    void watchFirstPaint(QWidget* window);
    void watchDialog(QMessageBox* box) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void reportFirstPaint();
    void scheduleWindowReport(QWidget* window);
    void reportWindow(QWidget* window);
    // True the first time an object is seen.
    bool firstSight(QObject* object);
    void watchTexts(QWidget* window);
    void reportPage(QWebView* view, bool ok);

    bool m_enabled;
    bool m_exitAfterPaint;
    bool m_watch;
    QWidget* m_window = nullptr;
    QSet<QWidget*> m_pendingReports;
    QSet<QObject*> m_watched;
};
