#include "controls/frm_gridFilter.h"

#include "controls/uZODBGrid.h"
#include "services/HouseStyle.h"
#include "services/Notice.h"

#include <QCloseEvent>
#include <QLineEdit>

TfmGridFilter::TfmGridFilter(QWidget *aOwner, TZODBGrid *aGrid) : QWidget(nullptr), fGrid(aGrid)
{
    Q_UNUSED(aOwner);
    // A tool window stays above the form it belongs to; Qt expresses that by parenting
    // it to that form, which also disposes of it should the form go first.
    QWidget *form = aGrid ? aGrid->window() : nullptr;
    if (form)
        setParent(form);
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Filter"));
    setFont(housestyle::font(13));
    resize(190, 45);

    ebFilter = new QLineEdit(this);
    ebFilter->setGeometry(8, 8, 174, 25);
    ebFilter->setPlaceholderText(QStringLiteral("Filter Condition"));
    connect(ebFilter, &QLineEdit::textChanged, this, &TfmGridFilter::ebFilterChange);
}

TfmGridFilter::~TfmGridFilter()
{
    // Destroyed without a close (its form went first): the filter must not outlive it.
    if (!fClosed)
        FormClose();
}

bool TfmGridFilter::filterRecord(MemTable &DataSet) const
{
    if (!fGrid)
        return true;
    // The grid's columns as they are now: a column added or removed takes part at once.
    QStringList fields;
    fields.reserve(fGrid->columnCount());
    for (int i = 0; i < fGrid->columnCount(); ++i)
        fields.append(fGrid->columns(i)->fieldName());
    return fFilter.accepts(DataSet, fields);
}

void TfmGridFilter::ebFilterChange()
{
    fFilter = TQuickFilter(ebFilter->text());
    MemTable *t = fGrid ? fGrid->dataSet() : nullptr;
    if (!t || !t->active())
        return;
    const bool on = !ebFilter->text().isEmpty();
    try {
        // Off before the handler changes, so the records are filtered once per keystroke.
        t->setFiltered(false);
        if (on) {
            QPointer<TfmGridFilter> self(this);
            t->setOnFilterRecord([self](MemTable &ds) { return self ? self->filterRecord(ds) : true; });
        } else {
            t->setOnFilterRecord(nullptr);
        }
        t->setFiltered(on);
    } catch (const MemTableError &e) {
        noticeError(e.message());
    }
}

void TfmGridFilter::closeEvent(QCloseEvent *event)
{
    if (!fClosed)
        FormClose();
    event->accept();
}

void TfmGridFilter::FormClose()
{
    fClosed = true;
    if (!fGrid)
        return;
    MemTable *t = fGrid->dataSet();
    if (t && t->active() && t->filtered()) {
        const MemBookmark current = t->bookmark();
        try {
            t->setFiltered(false);
            t->setOnFilterRecord(nullptr);
            if (t->bookmarkValid(current))
                t->gotoBookmark(current);
        } catch (const MemTableError &e) {
            noticeError(e.message());
        }
    }
    fGrid->fFilterForm = nullptr;
}
