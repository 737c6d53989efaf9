#pragma once

#include "platform/ElevatedInstall.h"

#include <QObject>
#include <QPair>
#include <QString>
#include <QVector>

#include <string>

class DataFolder;
namespace updatetrust
{
struct AnswerCheck;
}
class LauncherController;
class LauncherModel;
class QSocketNotifier;

// The hand-off to the installer: it gets the install's paths and the two
// builds, and the launcher quits so that its files can be replaced.
//
// What runs is what this hand-off's answer vouches for. With the build's
// keys, an update's or a repair's files are the signed answer's list, whole
// and each as signed, and the installer is the one among them, unpacked from
// its checked package and checked again right before it starts; a package
// put into the updates folder by hand names its installer in its signed
// description; a stand-alone update program is the one its signed answer
// names. An installer kept from before is never started then. Where the
// install is not the user's to write, a helper started through pkexec checks
// all of it again as root, on copies of its own, and the launcher quits only
// once the helper says it started the installer.
class InstallFlow : public QObject
{
public:
    InstallFlow(LauncherModel& rModel, LauncherController& rController);
    ~InstallFlow() override;

    // Hands the update over; nothing while a hand-off is under way.
    void start(const QString& qstrMode);

private:
    enum class Outcome
    {
        Started,
        NotStarted,
        // the helper was asked; its verdict comes later
        Waiting,
    };
    // What the hand-off starts once it may.
    struct Start
    {
        QString program;
        QString commandLine;
        QString failureText;
        // the program's size and SHA-256, when they are known: it is checked
        // against them right before it starts
        qint64 size = -1;
        QByteArray sha256;
        // what the root helper is asked for, when the install needs it
        std::vector<std::string> helperRequest;
        // a stand-alone update program: its folder is done with once it runs
        QString programStatusFile;
    };

    Outcome handOff(const QString& qstrMode);
    // `rKept`: the update's kept answer, as read once for the hand-off
    Outcome handOffProgram(DataFolder& rData, const updatetrust::AnswerCheck& rKept,
                           const QString& qstrProgram);
    Outcome handOffFiles(DataFolder& rData, const updatetrust::AnswerCheck& rKept, const QString& qstrMode);
    Outcome handOffPackage(DataFolder& rData);
    // Starts the program, elevated where the install needs it.
    Outcome startProgram(DataFolder& rData, const Start& rStart);
    Outcome askHelper(const Start& rStart);
    void readVerdict();
    void ended(bool bStarted);
    // An update that may not be handed over: the reason in the log.
    Outcome refuse(const QString& qstrWhy);
    void showFailure(const QString& qstrText, const QString& qstrInformativeText = QString());
    // Where the update's files came from: its address, or for an update
    // found on disk the address its ".url" file keeps.
    QString updateOrigin(DataFolder& rData) const;
    // What the root helper is asked for: the variables passed on, the lock,
    // the installer's command line and what it is to run.
    std::vector<std::string> helperRequest(const QString& qstrMode, bool bMonolithic,
                                           const QString& qstrProgram) const;
    // The first file whose size or SHA-256 is not the one given; empty when
    // all match. Hashed off the window's thread.
    QString firstChangedFile(DataFolder& rData,
                             const QVector<QPair<QString, QPair<qint64, QByteArray>>>& rFiles);
    bool needsElevation();

    LauncherModel& m_model;
    LauncherController& m_controller;
    // a hand-off is under way: its checks and unpacking serve the window
    // in between, and a second click must not start a second installer
    bool m_busy = false;
    platform::ElevatedChild m_child;
    QSocketNotifier* m_verdict = nullptr;
    std::string m_said;
    Start m_waiting;
};
