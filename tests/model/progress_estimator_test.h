/*
 * Qt Test slots for the progress estimator: rate, time left and run totals.
 */
#pragma once

#include <QObject>

class ProgressEstimatorTest : public QObject
{
    Q_OBJECT

private slots:
    void rateAndTimeLeft_data();
    void rateAndTimeLeft();
    void totalOfTheRun_data();
    void totalOfTheRun();
};
