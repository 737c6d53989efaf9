/*
 * Reports start-up and window state on standard error as lines beginning "velorin-probe:", in a
 * mode the constructor reads from the environment. For the first-paint report, watchFirstPaint
 * keeps the window and installs an application-wide event filter; eventFilter calls
 * reportFirstPaint on that window's first paint, which prints the time and drops the filter unless
 * watching. In watch mode, show events schedule one deferred reportWindow per window, which lists
 * the window, its tabs and widgets, and hooks each text box and web view once to report new lines
 * and loaded pages. m_pendingReports collapses repeated schedules and m_watched keeps hooks from
 * being connected twice.
 */
#include "StartupProbe.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QTextBlock>
#include <QTimer>
#include <QWebElement>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>
#include <QWidget>

#include <cstdio>
#include <ctime>

namespace
{

// Dynamic property on each hooked QPlainTextEdit that holds its block count as of the last report,
// so the textChanged handler can tell which lines are new.
const char* const kBlockCountProperty = "velorinProbeBlocks";

// Flushed per line so that a reader on the pipe gets each report as soon as it is made.
void report(const QString& line)
{
    std::fprintf(stderr, "velorin-probe: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

// One line per report: a line end in a text would start a line of its own.
QString oneLine(QString text)
{
    // For example "a\r\nb" becomes the four characters a, backslash, n, b.
    return text.replace(QLatin1Char('\r'), QString()).replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

QString nameOf(const QObject* object)
{
    // Unnamed objects fall back to their class name, e.g. "QLabel", so every line still names
    // something.
    return object->objectName().isEmpty() ? QString::fromLatin1(object->metaObject()->className())
                                          : object->objectName();
}

QString rectText(const QRect& rect)
{
    // Formats as "x y width height": QRect(10, 20, 300, 40) gives "10 20 300 40".
    return QStringLiteral("%1 %2 %3 %4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

QRect screenRect(const QWidget* widget, const QRect& local)
{
    // Only the top-left corner is mapped; mapping to the screen moves a rectangle without changing
    // its size.
    return QRect(widget->mapToGlobal(local.topLeft()), local.size());
}

// What a user reads on a widget. Line edits are left out: one of them holds
// the password.
QString textOf(const QWidget* widget)
{
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (const auto* bar = qobject_cast<const QProgressBar*>(widget))
        return bar->text();
    // Any other widget reports an empty text after the "|".
    return QString();
}

bool isReported(const QWidget* widget)
{
    // Every button and label is reported; other widgets only when given an object name, and not
    // one starting with "qt_", the prefix Qt gives its own internal children.
    if (qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QLabel*>(widget))
        return true;
    return !widget->objectName().isEmpty() && !widget->objectName().startsWith(QLatin1String("qt_"));
}

} // namespace

// Any value of the variable enables the probe; "exit" and "watch" choose a mode. Watch mode
// installs the filter now, so windows shown before watchFirstPaint is called are reported as well.
StartupProbe::StartupProbe()
    : m_enabled(qEnvironmentVariableIsSet("VELORIN_STARTUP_PROBE")),
      m_exitAfterPaint(qgetenv("VELORIN_STARTUP_PROBE") == "exit"),
      m_watch(qgetenv("VELORIN_STARTUP_PROBE") == "watch")
{
    if (m_watch)
        qApp->installEventFilter(this);
}

void StartupProbe::watchFirstPaint(QWidget* window)
{
    if (!m_enabled)
        return;
    m_window = window;
    // In watch mode the filter is already installed from the constructor.
    if (!m_watch)
        qApp->installEventFilter(this);
}

void StartupProbe::watchDialog(QMessageBox* box) const
{
    if (!m_enabled)
        return;
    std::fprintf(stderr, "velorin-probe: dialog %s | %s\n", qPrintable(box->text()),
                 qPrintable(box->informativeText()));
    std::fflush(stderr);
    // The zero timer runs once the box's exec loop is running and ends it with Ok; with the box as
    // context, the call is dropped if the box is gone first.
    QTimer::singleShot(0, box, [box] { box->done(QMessageBox::Ok); });
}

bool StartupProbe::eventFilter(QObject* watched, QEvent* event)
{
    // Only a widget's paint and show events count. The filter sees every
    // event of every object, those of Qt's own internal classes among them:
    // the object is touched only for these two.
    const QEvent::Type eType = event->type();
    if ((eType != QEvent::Paint && eType != QEvent::Show) || !watched->isWidgetType())
        return QObject::eventFilter(watched, event);
    auto* widget = static_cast<QWidget*>(watched);
    // A paint of any widget inside the watched window counts; reportFirstPaint clears m_window, so
    // this fires only once.
    if (eType == QEvent::Paint && m_window && widget->window() == m_window)
        reportFirstPaint();
    else if (m_watch && eType == QEvent::Show)
    {
        // a window, a tab's page, or a control that shows up later in one
        if (widget->isWindow())
            scheduleWindowReport(widget);
        else if (qobject_cast<QStackedWidget*>(widget->parentWidget()) || isReported(widget))
            scheduleWindowReport(widget->window());
    }
    return QObject::eventFilter(watched, event);
}

void StartupProbe::reportFirstPaint()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Nanoseconds since an arbitrary fixed point: tv_sec 12 and tv_nsec 5 print as 12000000005.
    std::fprintf(stderr, "velorin-probe: first-paint %lld\n",
                 static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    // what the window says about the install, as a user reads it
    if (const auto* label = m_window->findChild<QLabel*>(QStringLiteral("BuildVersionLabel")))
        std::fprintf(stderr, "velorin-probe: build-label %s\n", qPrintable(label->text()));
    std::fflush(stderr);
    // Watch mode keeps the filter for the show events that follow.
    if (!m_watch)
        qApp->removeEventFilter(this);
    m_window = nullptr;
    if (m_exitAfterPaint)
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

void StartupProbe::scheduleWindowReport(QWidget* window)
{
    // Several show events for one window before the timer fires end in a single report.
    if (m_pendingReports.contains(window))
        return;
    m_pendingReports.insert(window);
    // once the show has been handled and the layout has placed the children
    QPointer<QWidget> guard(window);
    QTimer::singleShot(0, this,
                       [this, window, guard]
                       {
                           m_pendingReports.remove(window);
                           if (guard && guard->isVisible())
                               reportWindow(guard);
                       });
}

void StartupProbe::reportWindow(QWidget* window)
{
    // Hooks text boxes and web views first, those on a newly shown page included, before listing
    // the widgets.
    watchTexts(window);
    const QString windowName = nameOf(window);
    report(
        QStringLiteral("window %1 %2 | %3")
            .arg(windowName, rectText(screenRect(window, window->rect())), oneLine(window->windowTitle())));
    const auto children = window->findChildren<QWidget*>();
    for (const QWidget* child : children)
    {
        // Skips hidden children and those belonging to another top-level window, such as a dialog
        // parented here, which gets a report of its own.
        if (!child->isVisibleTo(window) || child->window() != window)
            continue;
        if (const auto* bar = qobject_cast<const QTabBar*>(child))
        {
            // Tab rectangles are relative to the bar, so they are mapped through the bar itself.
            for (int i = 0; i < bar->count(); ++i)
                report(QStringLiteral("tab %1 %2 | %3")
                           .arg(windowName, rectText(screenRect(bar, bar->tabRect(i))),
                                oneLine(bar->tabText(i))));
        }
        if (isReported(child))
            report(QStringLiteral("widget %1 %2 %3 | %4")
                       .arg(windowName, nameOf(child), rectText(screenRect(child, child->rect())),
                            oneLine(textOf(child))));
    }
}

bool StartupProbe::firstSight(QObject* object)
{
    if (m_watched.contains(object))
        return false;
    m_watched.insert(object);
    // The entry goes when the object is destroyed, so a new object later placed at the same
    // address is hooked again.
    connect(object, &QObject::destroyed, this, [this, object] { m_watched.remove(object); });
    return true;
}

void StartupProbe::watchTexts(QWidget* window)
{
    const auto edits = window->findChildren<QPlainTextEdit*>();
    for (QPlainTextEdit* edit : edits)
    {
        if (!firstSight(edit))
            continue;
        // A document always holds at least one block, so an empty one is counted as 0; otherwise
        // the first line added would not be reported.
        edit->setProperty(kBlockCountProperty, edit->document()->isEmpty() ? 0 : edit->blockCount());
        connect(edit, &QPlainTextEdit::textChanged, this,
                [edit]
                {
                    // an appended line adds blocks at the end; anything else is
                    // reported whole
                    const int known = edit->property(kBlockCountProperty).toInt();
                    const int count = edit->document()->isEmpty() ? 0 : edit->blockCount();
                    edit->setProperty(kBlockCountProperty, count);
                    // When the count grew only the new blocks are reported, otherwise all of them:
                    // known 3, count 5 reports blocks 3 and 4; cleared and refilled to 2 reports
                    // blocks 0 and 1.
                    for (int i = count > known ? known : 0; i < count; ++i)
                        report(QStringLiteral("text %1 | %2")
                                   .arg(nameOf(edit), edit->document()->findBlockByNumber(i).text()));
                });
    }
    const auto views = window->findChildren<QWebView*>();
    for (QWebView* view : views)
    {
        if (!firstSight(view))
            continue;
        // Reports on every finished load, later navigations in the same view included.
        connect(view, &QWebView::loadFinished, this, [this, view](bool ok) { reportPage(view, ok); });
    }
}

void StartupProbe::reportPage(QWebView* view, bool ok)
{
    QWebFrame* frame = view->page()->mainFrame();
    report(QStringLiteral("page %1 %2 %3")
               .arg(nameOf(view), ok ? QStringLiteral("ok") : QStringLiteral("failed"),
                    view->url().toString(QUrl::FullyEncoded)));
    // simplified() collapses each whitespace run to one space, so the page's text fits on one
    // line.
    report(QStringLiteral("page-text %1 | %2").arg(nameOf(view), oneLine(frame->toPlainText().simplified())));
    const auto anchors = frame->findAllElements(QStringLiteral("a"));
    for (const QWebElement& anchor : anchors)
    {
        // Element geometry is in document coordinates; removing the scroll offset gives view
        // coordinates for mapping to the screen, and a link scrolled out of view gets a point
        // outside the view.
        const QRect inView = anchor.geometry().translated(-frame->scrollPosition());
        const QPoint centre = view->mapToGlobal(inView.center());
        report(QStringLiteral("link %1 %2 %3 %4 | %5")
                   .arg(nameOf(view))
                   .arg(centre.x())
                   .arg(centre.y())
                   .arg(frame->baseUrl()
                            .resolved(QUrl(anchor.attribute(QStringLiteral("href"))))
                            .toString(QUrl::FullyEncoded),
                        oneLine(anchor.toPlainText())));
    }
}
