/*
 * Qt Test slots for the launcher settings checks; Qt Test runs every private slot as a test
 * function and fills each one from the slot of the same name with _data added.
 */
#pragma once

#include <QObject>

/* Run from tests/model/main.cpp with the other model test objects. */
class LauncherSettingsTest : public QObject
{
    Q_OBJECT

private slots:
    void freshFileHoldsTheSevenDefaultLines();
    void savedValuesReadBackExactly_data();
    void savedValuesReadBackExactly();
    void readingRules_data();
    void readingRules();
    void downloadLimitReadsBack_data();
    void downloadLimitReadsBack();
    void downloadLimitReadingRules_data();
    void downloadLimitReadingRules();
    void missingFileLeavesFieldsAlone();
    void failedSaveKeepsTheOldFile_data();
    void failedSaveKeepsTheOldFile();
    void use64BitExecutables_data();
    void use64BitExecutables();
};
