/*
 * Adds record-ID bookmarks, quick-filter windows and keyboard commands for selecting, copying and
 * exporting rows to the data grid. Keys reach keyPressEvent, which runs the command and turns
 * table or I/O errors into notices. Copy and export walk the table's cursor while a guard keeps
 * its controls disabled, then put the cursor back on the starting record if that record can still
 * be reached. TBookmarks reads the ID column of the current and selected records into a
 * ';'-separated list, and TBookmarkEnumerator steps through that list. Filter windows are tracked
 * with guarded pointers so the grid can close each one it opened.
 */
#include "controls/uZODBGrid.h"

#include "controls/frm_gridFilter.h"
#include "services/AdvDialogs.h"
#include "services/Csv.h"
#include "services/Notice.h"
#include "services/uProgress.h"
#include "services/uUtils.h"

#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSaveFile>
#include <QStandardPaths>

namespace
{

// Enables the table's controls again on every way out.
class ControlsGuard
{
public:
    explicit ControlsGuard(MemTable &t) : m_t(t) { m_t.disableControls(); }
    ~ControlsGuard() { m_t.enableControls(); }
    ControlsGuard(const ControlsGuard &) = delete;
    ControlsGuard &operator=(const ControlsGuard &) = delete;

private:
    // Held by reference, so the table must outlive the guard.
    MemTable &m_t;
};

} // namespace

// ---------------------------------------------------------------------------
// TBookmarkEnumerator / TBookmarks

TBookmarkEnumerator::TBookmarkEnumerator(const QString &aList) : fIDList(aList) {}

// Advances fPos one field at a time; for "1;5;7" there are three fields, so fPos stops at 2 and
// later calls return false without moving it.
bool TBookmarkEnumerator::MoveNext()
{
    if (fPos < FieldCountSep(fIDList, QStringLiteral(";")) - 1) {
        ++fPos;
        return true;
    }
    return false;
}

int TBookmarkEnumerator::GetCurrent() const
{
    // A field that does not parse as an integer yields 0.
    return int(TextToInt(GetFieldSep(fPos, fIDList, QStringLiteral(";")), 0));
}

std::unique_ptr<TBookmarkEnumerator> TBookmarks::GetEnumerator() const
{
    // Sorted as text, not as numbers: IDs 9, 10 and 9 give "10;9".
    QStringList ids; // sorted as text, no duplicates
    auto add = [&ids](const QString &id) {
        const auto pos = std::lower_bound(ids.begin(), ids.end(), id);
        if (pos == ids.end() || *pos != id)
            ids.insert(pos, id);
    };
    MemTable *t = fZODBGrid->dataSet();
    // Without an ID column or an open table, the enumerator gets an empty list.
    if (!fZODBGrid->IDColumn().isEmpty() && t && t->active()) {
        ControlsGuard guard(*t);
        const MemBookmark current = t->bookmark();
        // The current record's ID is listed even when that row is not selected.
        add(QString::number(t->fieldByName(fZODBGrid->IDColumn()).asInteger()));
        const TSelectedRows &rows = fZODBGrid->selectedRows();
        for (int i = 0; i < rows.count(); ++i) {
            const MemBookmark b = rows.items(i);
            // Selected records that can no longer be reached by their bookmark are skipped.
            if (!t->bookmarkValid(b))
                continue;
            t->gotoBookmark(b);
            add(QString::number(t->fieldByName(fZODBGrid->IDColumn()).asInteger()));
        }
        if (t->bookmarkValid(current))
            t->gotoBookmark(current);
    }
    return std::make_unique<TBookmarkEnumerator>(ids.join(QLatin1Char(';')));
}

// ---------------------------------------------------------------------------
// TZODBGrid

TZODBGrid::TZODBGrid(QWidget *aOwner) : TrDBGrid(aOwner)
{
    setColor(QColor(254, 255, 255));
    // The indicator column is removed from the inherited options, and text and active-row colours
    // follow the palette.
    setOptions(options() & ~TGridOptions(dgIndicator));
    setColorActiveRow(palette().color(QPalette::Button));
    setFontColor(palette().color(QPalette::WindowText));
    setTitleFontColor(palette().color(QPalette::WindowText));
    fBookmarks = std::make_unique<TBookmarks>(this);
}

TZODBGrid::~TZODBGrid()
{
    // Older windows too, so none acts on this grid once it is gone.
    CloseAllFilterForms();
}

void TZODBGrid::CloseAllFilterForms()
{
    // The newest window is closed first, then every tracked window, including older ones that
    // ShowFilterForm left open.
    CloseFilterForm();
    // Iterates a copy, so changes made to fOpenFilterForms while forms close cannot disturb the
    // loop.
    const QList<QPointer<TfmGridFilter>> forms = fOpenFilterForms;
    for (const QPointer<TfmGridFilter> &form : forms)
        if (form)
            form->close();
    // Guarded pointers become null when their forms are destroyed; those entries are dropped here.
    fOpenFilterForms.removeAll(nullptr);
}

void TZODBGrid::setFixedColumn(const QString &value)
{
    fFixedColumn = value;
    // An empty value only stores the setting; widths and width mode stay as they were.
    if (value.isEmpty())
        return;
    QStringList fixed;
    for (int i = 0; i < columnCount(); ++i) {
        const QString name = columns(i)->fieldName().toUpper();
        // Names are upper-cased but value is not, so only an upper-case value matches. With
        // columns Id, Name and Notes and the value "NOTES", ID and NAME keep their widths and
        // Notes fills the remaining width.
        if (name != value)
            fixed.append(name);
    }
    setFieldsFixedColumnWidth(fixed);
    setColumnWidthMode(cwAutoWidth);
}

void TZODBGrid::CloseFilterForm()
{
    if (fFilterForm)
        fFilterForm->close();
}

TfmGridFilter *TZODBGrid::ShowFilterForm()
{
    // Each call opens a new window; fFilterForm points at the newest, and earlier ones stay listed
    // in fOpenFilterForms.
    auto *form = new TfmGridFilter(this, this);
    fFilterForm = form;
    fOpenFilterForms.removeAll(nullptr);
    fOpenFilterForms.append(form);
    form->show();
    // What the operator types next is the filter, not the grid's current cell.
    form->raise();
    form->activateWindow();
    form->ebFilter->setFocus(Qt::ActiveWindowFocusReason);
    return form;
}

bool TZODBGrid::eligible(const TrColumn &c) const
{
    // Hidden columns, zero-width columns and columns whose field is missing from the table are
    // left out of copies and exports.
    return c.width() > 0 && c.visible() && dataSet() && dataSet()->findField(c.fieldName()).isValid();
}

void TZODBGrid::SelectAllRows()
{
    MemTable *t = dataSet();
    if (!t || !t->active())
        return;
    // Clears first, so afterwards exactly the records the walk visits are selected; the cursor is
    // not put back and ends past the last record.
    selectedRows().clear();
    ControlsGuard guard(*t);
    for (t->first(); !t->eof(); t->next())
        selectedRows().setCurrentRowSelected(true);
}

void TZODBGrid::CopyToClipboard()
{
    MemTable *t = dataSet();
    if (!t || !t->active() || t->recordCount() == 0)
        return;
    auto progress = std::make_unique<TProgress>(TProgressOptions(poSpinner | poBar), true);
    progress->setMainStatus(QStringLiteral("Copying Data"));

    QList<const TrColumn *> cols;
    QString title;
    for (int i = 0; i < columnCount(); ++i) {
        if (eligible(*columns(i))) {
            cols.append(columns(i));
            // Every title is followed by a tab, the last one included, matching the data lines
            // below.
            title += columns(i)->displayTitle() + QLatin1Char('\t');
        }
    }
    QStringList lines{title};
    auto dataLine = [&] {
        QString line;
        for (const TrColumn *c : cols)
            line += t->fieldByName(c->fieldName()).asString() + QLatin1Char('\t');
        lines.append(line);
    };
    {
        const MemBookmark current = t->bookmark();
        ControlsGuard guard(*t);
        const TSelectedRows &rows = selectedRows();
        const int n = rows.count();
        // With no rows selected, only the current record is copied; the bar gets one step so that
        // it still completes.
        progress->InitialiseProgress(n == 0 ? 1 : n);
        if (n == 0) {
            progress->StepProgress();
            dataLine();
        } else {
            for (int i = 0; i < n; ++i) {
                progress->StepProgress();
                const MemBookmark b = rows.items(i);
                if (!t->bookmarkValid(b))
                    continue; // hidden by the quick filter since it was selected
                t->gotoBookmark(b);
                dataLine();
            }
        }
        progress->Hide();
        if (t->bookmarkValid(current))
            t->gotoBookmark(current);
    }
    QString text;
    for (const QString &line : lines)
        text += line + QStringLiteral("\r\n");
    QGuiApplication::clipboard()->setText(text);
    // The progress window is closed before the message box appears.
    progress.reset();
    AdvInfoDlg(QStringLiteral("The selected rows have now been copied to the clipboard."));
}

void TZODBGrid::ExportToCSV(const QString &separator)
{
    MemTable *t = dataSet();
    if (!t || !t->active() || t->recordCount() == 0)
        return;
    auto progress = std::make_unique<TProgress>(TProgressOptions(poSpinner | poBar), true);
    progress->setMainStatus(QStringLiteral("Extracting Data"));

    // A field holding the separator, a quote or a line break is quoted, so it reads back whole.
    QList<const TrColumn *> cols;
    QString title;
    for (int i = 0; i < columnCount(); ++i) {
        if (eligible(*columns(i))) {
            // The separator goes only between fields, never before the first or after the last.
            if (!cols.isEmpty())
                title += separator;
            cols.append(columns(i));
            csv::appendField(title, columns(i)->displayTitle(), separator);
        }
    }
    QStringList lines{title};
    {
        const MemBookmark current = t->bookmark();
        ControlsGuard guard(*t);
        // Exports every record in cursor order, not just the selected rows.
        progress->InitialiseProgress(t->recordCount());
        for (t->first(); !t->eof(); t->next()) {
            progress->StepProgress();
            QString line;
            for (const TrColumn *c : cols) {
                // Columns are compared by pointer, so only the first column has no leading
                // separator.
                if (c != cols.constFirst())
                    line += separator;
                const MemField field = t->fieldByName(c->fieldName());
                // A spreadsheet would run a text cell starting like a formula: a "'" keeps it text.
                if (field.type() == FieldType::String)
                    csv::appendText(line, field.displayText(), separator);
                else
                    csv::appendField(line, field.displayText(), separator);
            }
            lines.append(line);
        }
        if (t->bookmarkValid(current))
            t->gotoBookmark(current);
        progress->Hide();
    }

    // The file name is asked for after the data is read, so cancelling discards that work and
    // writes nothing.
    QFileDialog dialog(window());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    dialog.setNameFilter(QStringLiteral("CSV Files (*.csv)"));
    // An existing file is overwritten without asking.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;

    QByteArray bytes;
    for (const QString &line : lines)
        bytes += line.toUtf8() + "\r\n";
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any existing file as it was.
    QSaveFile file(dialog.selectedFiles().constFirst());
    // Any failure throws; keyPressEvent reports it as a notice.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error(QStringLiteral("Cannot write %1: %2")
                                     .arg(QDir::toNativeSeparators(file.fileName()), file.errorString())
                                     .toStdString());
}

void TZODBGrid::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    // F3 opens a filter window, Ctrl+A selects every row, F11 copies to the clipboard and F12
    // exports CSV with commas.
    try {
        if (key == Qt::Key_F3)
            ShowFilterForm();
        else if (key == Qt::Key_A && (event->modifiers() & Qt::ControlModifier))
            SelectAllRows();
        else if (key == Qt::Key_F11)
            CopyToClipboard();
        else if (key == Qt::Key_F12)
            ExportToCSV(QStringLiteral(","));
    } catch (const MemTableError &e) {
        noticeError(e.message());
    } catch (const std::exception &e) {
        noticeError(QString::fromLocal8Bit(e.what()));
    }
    // Every key, handled here or not, is passed on to the base grid afterwards.
    TrDBGrid::keyPressEvent(event);
}
