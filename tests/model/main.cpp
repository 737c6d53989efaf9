#include "LauncherModel_test.h"
#include "LauncherSettings_test.h"
#include "ProgressEstimator_test.h"
#include "ProgressText_test.h"

#include <QCoreApplication>
#include <QTest>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int failures = 0;
    {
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
    return failures == 0 ? 0 : 1;
}
