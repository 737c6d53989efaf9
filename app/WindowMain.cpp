#include "StartupProbe.h"

#include "controller/LauncherController.h"
#include "model/LauncherModel.h"
#include "platform/SingleInstanceLock.h"
#include "ui/LauncherView.h"

#include <QApplication>
#include <QMessageBox>

namespace
{

void showMessage(const StartupProbe& probe, const QString& text, const QString& informativeText = QString())
{
    QMessageBox box;
    box.setText(text);
    box.setInformativeText(informativeText);
    probe.watchDialog(&box);
    box.exec();
}

} // namespace

int main(int argc, char** argv)
{
    platform::SingleInstanceLock instanceLock("VelorinLauncher");
    if (!instanceLock.tryAcquire())
    {
        QApplication app(argc, argv);
        StartupProbe probe;
        // a lock file that cannot be trusted is no running launcher
        const std::string& refusal = instanceLock.refusal();
        showMessage(probe, QStringLiteral("Failed to start Launcher"),
                    refusal.empty() ? QStringLiteral("Launcher is already running")
                                    : QString::fromStdString(refusal));
        return -1;
    }
    // the update installer, started from here, waits on this very file
    instanceLock.exportPath();

    // before the application exists, so that its platform plug-in is found here
    QCoreApplication::addLibraryPath(LauncherModel::workingDirectory() + QStringLiteral("/Plugins"));
    QApplication app(argc, argv);
    StartupProbe probe;

    LauncherModel model;
    LauncherController controller(model);
    if (!controller.Initialize())
        showMessage(probe, LauncherController::dataPathCriticalMessage());

    LauncherView view(model, controller);
    probe.watchFirstPaint(&view);
    view.show();
    return app.exec();
}
