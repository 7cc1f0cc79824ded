/*
 * Reads and writes the setup row's email templates through the borrowed query, closing it before
 * each statement and again after reading so no cursor stays open between calls. save() runs its
 * update inside a transaction and commits only after confirming that a row was changed.
 */
#include "db/EmailSettingsStore.h"

#include "platform/sql/FbConnection.h"
#include "platform/sql/FbQuery.h"

#include <stdexcept>

TEmailSettingsData TEmailSettingsStore::load()
{
    fQ.close();
    // This select has no where clause, so the fields read are those of whatever row the open query
    // is on first.
    fQ.setSQL(QStringLiteral("select * from TBL_SETUP"));
    fQ.open();
    TEmailSettingsData data;
    data.siteName = fQ.fieldByName(QStringLiteral("OUR_ADD1")).asString();
    data.subject = fQ.fieldByName(QStringLiteral("EMAIL_DB_SUBJECT")).asString();
    data.body = fQ.fieldByName(QStringLiteral("EMAIL_DB_BODY")).asString();
    fQ.close();
    return data;
}

bool TEmailSettingsStore::hasTemplates()
{
    fQ.close();
    fQ.setSQL(QStringLiteral("select * from TBL_SETUP where SETUP_ID = 1"));
    fQ.open();
    // Both templates must contain text other than whitespace, so a subject of only spaces counts
    // as having no template.
    const bool have = !fQ.fieldByName(QStringLiteral("EMAIL_DB_SUBJECT")).asString().trimmed().isEmpty() &&
                      !fQ.fieldByName(QStringLiteral("EMAIL_DB_BODY")).asString().trimmed().isEmpty();
    fQ.close();
    return have;
}

void TEmailSettingsStore::save(const QString &subject, const QString &body)
{
    fQ.close();
    // The transaction is opened before the update so the write and the row check share it; any
    // throw before commit leaves the update uncommitted.
    FbTransaction transaction(fQ.connection());
    fQ.setSQL(QStringLiteral(
        "update TBL_SETUP set EMAIL_DB_SUBJECT = :V1, EMAIL_DB_BODY = :V2 where SETUP_ID = 1"));
    fQ.paramByName(QStringLiteral("V1")).setAsString(subject);
    fQ.paramByName(QStringLiteral("V2")).setAsString(body);
    fQ.execSQL();
    // Without the setup row nothing was stored; reporting success then would lose the templates.
    if (fQ.rowsAffected() == 0)
        throw std::runtime_error("TBL_SETUP has no row with SETUP_ID 1");
    transaction.commit();
}
