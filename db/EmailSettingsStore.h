#pragma once
// The account customers' invoice email templates kept in the setup row (TBL_SETUP, SETUP_ID 1),
// read and written for the email settings dialog.
#include <QString>

class FbQuery;

/// What the email settings dialog starts from: the stored templates and the store's name.
struct TEmailSettingsData {
    /// TBL_SETUP.OUR_ADD1, shown for [SITENAME].
    QString siteName;
    /// The subject template as stored; empty when none is.
    QString subject;
    /// The body template as stored (lines broken by CR LF); empty when none is.
    QString body;
};

/// Loads and saves the email templates through a query it does not own.
class TEmailSettingsStore
{
public:
    explicit TEmailSettingsStore(FbQuery &q) : fQ(q) {}

    /// Reads the setup row. Throws FbError.
    TEmailSettingsData load();
    /// True when the setup row holds both a subject and a body template (not blank). Throws FbError.
    bool hasTemplates();
    /// Writes both templates in one transaction. Throws (and stores nothing) when the write
    /// fails or there is no setup row.
    void save(const QString &subject, const QString &body);

private:
    FbQuery &fQ;
};
