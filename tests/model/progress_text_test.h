/*
 * Qt Test slots for the byte, rate, time-left and count formatting.
 */
#pragma once

#include <QObject>

class ProgressTextTest : public QObject
{
    Q_OBJECT

private slots:
    void bytes_data();
    void bytes();
    void rate_data();
    void rate();
    void timeLeft_data();
    void timeLeft();
    void count();
};
