// Starts the launcher as the real program does, then saves one PNG of the
// window per tab into the folder given on the command line, printing each path.
// Run it from the launcher folder of an install, under an X server.
#include "controller/LauncherController.h"
#include "model/LauncherModel.h"
#include "ui/LauncherView.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>
#include <QThread>
#include <QWindow>
#include <cstdio>

namespace
{
// Lets queued paints, style polishing and web-view layout run.
void settle(int iMilliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < iMilliseconds)
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

QString fileNameFor(const QString& rqstrTabText)
{
    return QString("launcher-%1.png").arg(rqstrTabText.toLower());
}
} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: launcher-screenshots <output folder>\n");
        return 2;
    }
    const QDir outDir(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(outDir.path()))
    {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }

    // The real program shows a modal message here; a picture run must not block.
    LauncherModel model;
    LauncherController controller(model);
    if (!controller.Initialize())
        std::fprintf(stderr, "%s\n", qPrintable(LauncherController::dataPathCriticalMessage()));

    LauncherView view(model, controller);
    view.move(0, 0);
    view.show();
    QElapsedTimer exposure;
    exposure.start();
    while (!(view.windowHandle() && view.windowHandle()->isExposed()) && exposure.elapsed() < 10000)
        settle(20);
    if (!view.windowHandle() || !view.windowHandle()->isExposed())
    {
        std::fprintf(stderr, "the window was never shown; is an X server running?\n");
        return 1;
    }
    settle(500);

    QTabWidget* pTabs = view.findChild<QTabWidget*>("MainTabWidget");
    if (!pTabs)
        return 1;
    int iFailures = 0;
    for (int i = 0; i < pTabs->count(); ++i)
    {
        pTabs->setCurrentIndex(i);
        view.repaint();
        settle(400);
        const QPixmap shot = view.screen()->grabWindow(view.winId());
        const QString qstrPath = outDir.filePath(fileNameFor(pTabs->tabText(i)));
        if (shot.isNull() || !shot.save(qstrPath, "PNG"))
        {
            std::fprintf(stderr, "could not save %s\n", qPrintable(qstrPath));
            ++iFailures;
            continue;
        }
        std::printf("%s\n", qPrintable(qstrPath));
        std::fflush(stdout);
    }
    return iFailures == 0 ? 0 : 1;
}
