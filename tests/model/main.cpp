/*
 * Runs the four model test objects one after another in one process, each on the same command-line
 * arguments, and folds their failures into one exit status.
 */
#include "launcher_model_test.h"
#include "launcher_settings_test.h"
#include "progress_estimator_test.h"
#include "progress_text_test.h"

#include <QCoreApplication>
#include <QTest>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int failures = 0;
    {
        // Each test object lives in its own block, so it is destroyed before the next one runs.
        LauncherModelTest test;
        failures += QTest::qExec(&test, argc, argv);
    }
    {
        LauncherSettingsTest test;
        failures += QTest::qExec(&test, argc, argv);
    }
    {
        ProgressEstimatorTest test;
        failures += QTest::qExec(&test, argc, argv);
    }
    {
        ProgressTextTest test;
        failures += QTest::qExec(&test, argc, argv);
    }
    // qExec returns the count of failed test functions, so any failure at all gives exit status 1.
    return failures == 0 ? 0 : 1;
}
