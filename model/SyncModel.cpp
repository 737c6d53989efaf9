/*
 * Defines the constructor and the method setter; until GET or POST arrives, the method stays
 * empty.
 */
#include "model/SyncModel.h"

SyncModel::SyncModel(QObject* parent) : QObject(parent) {}

void SyncModel::setMethod(const QString& method)
{
    if (method == QLatin1String("GET") || method == QLatin1String("POST"))
        m_method = method;
}
