// The yardstick for the launcher's start-up: a bare main window with a tab
// widget and a web view, reporting its first paint the way the launcher does.
#include <QApplication>
#include <QMainWindow>
#include <QTabWidget>
#include <QTimer>
#include <QWebView>

#include <cstdio>
#include <ctime>

namespace
{

class FirstPaint : public QObject
{
public:
    explicit FirstPaint(QWidget* window) : m_window(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && m_window && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == m_window)
        {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            std::fprintf(stderr, "velorin-probe: first-paint %lld\n",
                         static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
            std::fflush(stderr);
            m_window = nullptr;
            if (qgetenv("VELORIN_STARTUP_PROBE") == "exit")
                QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* m_window;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setFixedSize(802, 643);
    auto* tabs = new QTabWidget(&window);
    auto* news = new QWebView;
    tabs->addTab(news, QStringLiteral("Simulate"));
    window.setCentralWidget(tabs);
    const QByteArray url = qgetenv("VELORIN_WEB_URL");
    if (!url.isEmpty())
        news->load(QUrl(QString::fromLatin1(url)));

    FirstPaint probe(&window);
    app.installEventFilter(&probe);
    window.show();
    return app.exec();
}
